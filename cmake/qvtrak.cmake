# Shared settings: warning and code-generation flags for the library, and the rule that turns a
# component folder into a static library.

if(QV_SANITIZE)
  add_compile_options(-fsanitize=${QV_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QV_SANITIZE})
endif()
add_compile_definitions(_FILE_OFFSET_BITS=64)
if(WIN32)
  # One self-contained DLL and test programs that run under wine without the compiler's DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

function(qv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(QV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(qv_library_flags target)
  qv_warnings(${target})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  if(QV_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# qv_component(<name>): a static library of every .cpp in the current folder and its subfolders.
# Files ending in _posix.cpp are the Linux backends; on Windows their forms come from win32/ instead.
function(qv_component name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  endif()
  add_library(${name} STATIC ${sources})
  qv_library_flags(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  set(QV_COMPONENTS ${QV_COMPONENTS} ${name} PARENT_SCOPE)
endfunction()
