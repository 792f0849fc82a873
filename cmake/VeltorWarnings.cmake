# Warnings are set per target, never globally.
function(veltor_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VELTOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Numeric kernels also build with the warnings that catch silent narrowing,
# float-to-double promotion and shadowed names.
set(VELTOR_KERNEL_WARNINGS -Wshadow -Wconversion -Wdouble-promotion)
function(veltor_kernel_warnings target)
  veltor_target_warnings(${target})
  target_compile_options(${target} PRIVATE ${VELTOR_KERNEL_WARNINGS})
endfunction()
