# Compile and link settings shared by the program, its tests and its test tools.
function(tavo_compile_options target)
  target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                             _WIN32_WINNT=0x0601 WINVER=0x0601 CURL_STATICLIB)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unused-parameter
                         -Wno-missing-field-initializers -Wno-cast-function-type>)
  # One section per function and object, so that the link drops what nothing reaches.
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
endfunction()

# One self-contained exe: no libgcc/libstdc++/winpthread DLLs beside it.
function(tavo_static_exe target)
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ -municode -Wl,--gc-sections)
  if(CMAKE_BUILD_TYPE STREQUAL "Release" OR CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
    target_link_options(${target} PRIVATE -s)
  endif()
endfunction()
