# The effect's code and the flags it is built with, shared by the main build
# and the fuzzer's own project (fuzz/), so neither repeats the other.
#
#   ferrowisp_effect_sources(VAR ROOT)  the effect's sources below ROOT
#   ferrowisp_standin_sources(VAR ROOT) the stand-in host's
#   ferrowisp_effect_flags(TARGET)      what the kernel's correctness needs
#   ferrowisp_warnings()                our warning set for the directory; errors
#                                       under FERROWISP_WERROR

option(FERROWISP_WERROR "Turn compiler warnings into errors" OFF)

function(ferrowisp_effect_sources out root)
  file(GLOB sources CONFIGURE_DEPENDS
       ${root}/entry/*.cpp ${root}/params/*.cpp ${root}/render/*.cpp ${root}/wire/*.cpp)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

function(ferrowisp_standin_sources out root)
  file(GLOB sources CONFIGURE_DEPENDS ${root}/standin/*.cpp)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

function(ferrowisp_effect_flags target)
  if(NOT MSVC)
    # Every single-precision step of a mix is rounded on its own: a fused
    # multiply-add would change the kernel's results bit for bit.
    target_compile_options(${target} PRIVATE -ffp-contract=off)
  endif()
endfunction()

# For every target of the calling directory and those below it.
function(ferrowisp_warnings)
  if(MSVC)
    add_compile_options(/W4 /permissive-)
    if(FERROWISP_WERROR)
      add_compile_options(/WX)
    endif()
  else()
    add_compile_options(-Wall -Wextra -Wpedantic)
    if(FERROWISP_WERROR)
      add_compile_options(-Werror)
    endif()
    # The sanitizers' checks defeat GCC's flow analysis (std::regex's states
    # are then "maybe uninitialized"); the plain build keeps the warning.
    if(FERROWISP_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      add_compile_options(-Wno-maybe-uninitialized)
    endif()
  endif()
endfunction()
