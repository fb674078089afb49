/* The stack in the first KiB of RAM, below .data and .bss: growing down it
 * leaves RAM instead of overwriting them. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 128K
  STACK (rw)  : ORIGIN = 0x20000000, LENGTH = 1K
  RAM   (rwx) : ORIGIN = 0x20000400, LENGTH = 19K
}
ENTRY(Reset_Handler)
_sstack = ORIGIN(STACK);
_estack = ORIGIN(STACK) + LENGTH(STACK);
INCLUDE sections.ld
