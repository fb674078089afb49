/*
 * STM32F103RB: 128 KiB flash at 0x08000000, 20 KiB SRAM at 0x20000000.
 *
 * RAM holds the stack, then .data and .bss, nothing else: there is no heap.
 * The stack sits at the bottom of RAM and grows down towards its start, so
 * an overflow leaves RAM at once and faults (a bus fault on the reserved
 * addresses below 0x20000000) instead of overwriting .data and .bss. Using
 * only the bottom of RAM, the same image also runs on parts with 8 KiB (the
 * F100 of the QEMU board).
 */
ENTRY(Reset_Handler)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 128K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}

_Stack_Size = 0x400;
_Ram_Floor  = 8K; /* what every part this image runs on has */

SECTIONS
{
    .isr_vector :
    {
        . = ALIGN(4);
        KEEP(*(.isr_vector))
        . = ALIGN(4);
    } > FLASH

    .text :
    {
        . = ALIGN(4);
        *(.text .text.*)
        *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
        . = ALIGN(4);
    } > FLASH

    .rodata :
    {
        . = ALIGN(4);
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    .preinit_array :
    {
        __preinit_array_start = .;
        KEEP(*(.preinit_array*))
        __preinit_array_end = .;
    } > FLASH

    .init_array :
    {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array*))
        __init_array_end = .;
    } > FLASH

    /* The firmware never exits: destructors would never run. */
    /DISCARD/ : { *(.fini_array*) *(.fini) }

    .stack (NOLOAD) :
    {
        _sstack = .;
        . = . + _Stack_Size;
        _estack = .;
    } > RAM
    ASSERT(_sstack == ORIGIN(RAM), "the stack must start RAM, or an overflow would not leave it")
    ASSERT(_estack % 8 == 0, "the initial stack pointer must be 8-byte aligned")

    .data :
    {
        . = ALIGN(4);
        _sdata = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > RAM AT> FLASH
    _sidata = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        _sbss = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > RAM

    /* Nothing here sets up thread-local storage. */
    .tls (NOLOAD) : { *(.tdata .tdata.* .tbss .tbss.*) } > RAM
    ASSERT(SIZEOF(.tls) == 0, "thread-local data linked in, but no TLS is set up")
    ASSERT(_ebss <= ORIGIN(RAM) + _Ram_Floor, "RAM use exceeds 8 KiB")


    .ARM.attributes 0 : { *(.ARM.attributes) }
}
