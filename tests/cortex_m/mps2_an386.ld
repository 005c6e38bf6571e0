/*
 * Where the image check test goes on QEMU's MPS2-AN386 board (a Cortex-M4):
 * code and constants in ZBT SSRAM1 at 0, from where the core takes its
 * vector table at reset; data, .bss and then the heap (stdio's buffers)
 * in ZBT SSRAM2 and 3. QEMU loads every section at its own address, both
 * memories being RAM, so nothing is copied at start. newlib's
 * semihosting start-up (rdimon-crt0), which the vector table
 * (vector_table.c) points reset at, zeroes the .bss, moves the stack to
 * where QEMU's SYS_HEAPINFO says (the top of the board's 16 MiB PSRAM at
 * 0x21000000), sets up stdio and calls main.
 */
MEMORY
{
  ssram1 (rx) : ORIGIN = 0x00000000, LENGTH = 4M
  ssram23 (rw) : ORIGIN = 0x20000000, LENGTH = 4M
}

ENTRY(_start)

/* The stack at reset, until the start-up code moves it (and where it
 * stays should the debugger give no stack): the top of SSRAM2 and 3. */
__stack = ORIGIN(ssram23) + LENGTH(ssram23);

SECTIONS
{
  .text :
  {
    KEEP(*(.vectors))
    KEEP(*(SORT_NONE(.init)))
    KEEP(*(SORT_NONE(.fini)))
    *(.text .text.* .glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } >ssram1

  /* Unwinding tables, which newlib's libgcc may bring in. */
  .ARM.extab : { *(.ARM.extab*) *(.eh_frame) } >ssram1
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx*)
    __exidx_end = .;
  } >ssram1

  /* What __libc_init_array and __libc_fini_array run. */
  .init_array :
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array))
    PROVIDE_HIDDEN(__preinit_array_end = .);
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array .ctors))
    PROVIDE_HIDDEN(__init_array_end = .);
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array .dtors))
    PROVIDE_HIDDEN(__fini_array_end = .);
  } >ssram1

  .data :
  {
    *(.data .data.*)
    . = ALIGN(4);
  } >ssram23

  .bss (NOLOAD) :
  {
    __bss_start__ = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    __bss_end__ = .;
  } >ssram23

  /* The heap starts here (sbrk's "end"). */
  end = .;
  __end__ = .;
}
