/* Memory map of the SKEAZ128 and where the auto-baud image puts its sections. */

ENTRY(Reset_Handler)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 128K
    RAM   (rwx) : ORIGIN = 0x1FFFF000, LENGTH = 16K
}

/* The one stack, 1024 bytes, ends at the fixed top that word 0 of the vector table gives. */
__initial_sp = 0x1FFFF418;
STACK_SIZE = 0x400;

SECTIONS
{
    .vectors 0x00000000 :
    {
        KEEP(*(RESET))
        __Vectors_End = .;
        /* Erased flash up to the flash configuration field, so that the image covers every
           byte from 0 to the end of its initial values. */
        FILL(0xFF);
        . = 0x400;
    } > FLASH
    __Vectors_Size = __Vectors_End - __Vectors;

    /* Read by the chip at reset: must hold these 16 bytes and never code. */
    .flash_config 0x00000400 :
    {
        KEEP(*(.flash_config))
    } > FLASH

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        /* Nothing runs static constructors: there must be none. */
        __init_array_start = .;
        KEEP(*(.init_array .init_array.* .ctors .ctors.*))
        __init_array_end = .;
        . = ALIGN(4);
    } > FLASH

    /* The initialised variables, in this order at the start of RAM; their image follows the
       code in flash and is copied word by word before main. */
    .data :
    {
        __data_start = .;
        *(.data.SystemCoreClock)
        *(.data.SystemBusClock)
        *(.data.times)
        *(.data.negative_pulse)
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);

    /* Everything from __data_end up to __initial_sp is cleared before main. */
    .bss (NOLOAD) :
    {
        *(.bss .bss.* COMMON)
    } > RAM

    STACK (__initial_sp - STACK_SIZE) (NOLOAD) : ALIGN(8)
    {
        . += STACK_SIZE;
    } > RAM

    /DISCARD/ :
    {
        *(.ARM.exidx* .ARM.extab*)
    }
}

ASSERT(__Vectors == 0 && __Vectors_Size == 192, "the vector table is 48 words at address 0")
ASSERT(SIZEOF(.flash_config) == 16, "the flash configuration field is 16 bytes at 0x400")
ASSERT(__init_array_end == __init_array_start, "static constructors would never run")
ASSERT(SystemCoreClock == 0x1FFFF000 && SystemBusClock == 0x1FFFF004 &&
       times == 0x1FFFF008 && negative_pulse == 0x1FFFF00A,
       "the initialised variables are out of place")
ASSERT(__data_end - __data_start == 12 && SIZEOF(.bss) == 0,
       "RAM holds the four variables and the stack, nothing else")
ASSERT(ADDR(STACK) % 8 == 0 && SIZEOF(STACK) == STACK_SIZE, "the stack is 1024 bytes, 8-aligned")
