/*
 * STM32F103RB: 128 KiB flash at 0x08000000, 20 KiB SRAM at 0x20000000.
 *
 * RAM holds .data, .bss and then the stack, nothing else: there is no heap.
 * The stack sits right after .bss instead of at the top of RAM, so the same
 * image also runs on parts with 8 KiB of RAM (the F100 of the QEMU board).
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

    .stack (NOLOAD) :
    {
        . = ALIGN(8);
        _sstack = .;
        . = . + _Stack_Size;
        . = ALIGN(8);
        _estack = .;
    } > RAM
    ASSERT(_estack <= ORIGIN(RAM) + _Ram_Floor, "RAM use exceeds 8 KiB")

    .ARM.attributes 0 : { *(.ARM.attributes) }
}
