# One interface target carries the compile settings every target of the project uses.
add_library(zavrin_settings INTERFACE)
target_compile_features(zavrin_settings INTERFACE cxx_std_20)
target_compile_options(zavrin_settings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor>)
# QT_NO_CONTEXTLESS_CONNECT does nothing on Debian 12's Qt 6.4; from Qt 6.7 on it removes the
# connect() without a context object, and the code builds that way, so it stays for newer Qt.
target_compile_definitions(zavrin_settings INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CONTEXTLESS_CONNECT
  ZAVRIN_UPDATE_HOST="${ZAVRIN_UPDATE_HOST}"
  ZAVRIN_SUPPORT_EMAIL="${ZAVRIN_SUPPORT_EMAIL}")
target_include_directories(zavrin_settings INTERFACE ${PROJECT_SOURCE_DIR}/src)
find_package(Threads REQUIRED)
target_link_libraries(zavrin_settings INTERFACE Threads::Threads)

if(ZAVRIN_WERROR)
  target_compile_options(zavrin_settings INTERFACE -Werror)
endif()

if(ZAVRIN_SANITIZE STREQUAL "address")
  target_compile_options(zavrin_settings INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(zavrin_settings INTERFACE -fsanitize=address,undefined)
elseif(ZAVRIN_SANITIZE STREQUAL "thread")
  target_compile_options(zavrin_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(zavrin_settings INTERFACE -fsanitize=thread)
elseif(NOT ZAVRIN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZAVRIN_SANITIZE must be empty, 'address' or 'thread'")
endif()
