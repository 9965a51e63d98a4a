/* CPU test programs: flash at 0 and 12 KiB of RAM from 0x20000000, a memory
   map that the virtual board (SRAM 0x1FFFF000..0x20002FFF) and QEMU's microbit
   (RAM 0x20000000..0x20003FFF) both have. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 128K
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 12K
}

ENTRY(reset_handler)

SECTIONS
{
    .vectors : { KEEP(*(.vectors)) } > FLASH

    /* The SKEAZ128 reads its flash configuration field at 0x400..0x40F at reset:
       it must hold no code, or the chip ends up secured. */
    .flash_config 0x400 : { KEEP(*(.flash_config)) } > FLASH

    .text : {
        *(.text*)
        *(.rodata*)
        . = ALIGN(4);
    } > FLASH

    .data : {
        __data_start = .;
        *(.data*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM

    __stack_top = ORIGIN(RAM) + LENGTH(RAM);

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) }
}
