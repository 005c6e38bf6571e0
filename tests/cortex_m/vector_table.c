/*
 * The vector table of the image check test on QEMU's MPS2-AN386 board. At
 * reset the Cortex-M4 loads the stack pointer from its first word and
 * jumps to its second: newlib's semihosting start-up, _start, which zeroes
 * the .bss, opens stdio on the host and runs main. Every fault ends the run
 * at once through semihosting, as a failure, so a crash is a failed test
 * rather than a hang until the timeout. The linker script
 * (mps2_an386.ld) puts this table at address 0.
 */
#include <stdint.h>

extern void _start(void);
extern char __stack[];

/* Tells the debugger (QEMU) that the program stopped on an error:
 * SYS_EXIT with ADP_Stopped_RunTimeErrorUnknown, which QEMU ends with
 * status 1. */
static void fault(void) {
    __asm__ volatile(
        "movs r0, #0x18\n\t"
        "movw r1, #0x0023\n\t"
        "movt r1, #0x0002\n\t"
        "bkpt 0xab" ::
            : "r0", "r1", "memory");
    for (;;) {
    }
}

/* The test enables no interrupt, so the table stops after the core's own
 * exceptions. */
__attribute__((section(".vectors"), used)) static void (*const vectors[16])(void) = {
    (void (*)(void))(uintptr_t)__stack, /* the initial stack pointer */
    _start,                             /* reset */
    fault,                              /* NMI */
    fault,                              /* HardFault */
    fault,                              /* MemManage */
    fault,                              /* BusFault */
    fault,                              /* UsageFault */
    0,                                  /* reserved, 4 words */
    0,
    0,
    0,
    fault, /* SVCall */
    fault, /* DebugMonitor */
    0,     /* reserved */
    fault, /* PendSV */
    fault, /* SysTick */
};
