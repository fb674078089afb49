# Cross toolchain for Solvane: GNU Arm Embedded (Debian gcc-arm-none-eabi)
# with picolibc (Debian picolibc-arm-none-eabi), Cortex-M3 in Thumb.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR cortex-m3)

find_program(ARM_NONE_EABI_GCC arm-none-eabi-gcc REQUIRED)
get_filename_component(_arm_bin ${ARM_NONE_EABI_GCC} DIRECTORY)

set(CMAKE_C_COMPILER   ${_arm_bin}/arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER ${_arm_bin}/arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER ${_arm_bin}/arm-none-eabi-gcc)
set(CMAKE_OBJCOPY      ${_arm_bin}/arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the image")
set(CMAKE_SIZE         ${_arm_bin}/arm-none-eabi-size CACHE FILEPATH "size for the image")

# No OS to link a test program against: check the compilers with a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# picolibc's specs give its headers and libc; every function and object in a
# section of its own so the linker can drop what nothing calls. No unwind
# tables: nothing unwinds, and they cost flash for every function. Debug
# information stays in the ELF; the optimisation level comes with the build
# type (the presets use MinSizeRel: -Os).
set(_arm_flags "-mcpu=cortex-m3 -mthumb -mfloat-abi=soft --specs=picolibc.specs -ffunction-sections -fdata-sections -fno-unwind-tables -fno-asynchronous-unwind-tables -g")
set(CMAKE_C_FLAGS_INIT   "${_arm_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_arm_flags}")
set(CMAKE_ASM_FLAGS_INIT "${_arm_flags}")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections")

# Debug (the firmware-debug preset): optimised only as far as keeps every
# variable and line where the source has it, with the macros in the debug
# information too.
set(CMAKE_C_FLAGS_DEBUG_INIT   "-Og -g3")
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-Og -g3")
set(CMAKE_ASM_FLAGS_DEBUG_INIT "-g3")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
