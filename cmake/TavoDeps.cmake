# Imported targets for the libraries cross-built by scripts/build-deps.sh into TAVO_DEPS_PREFIX.
set(P ${TAVO_DEPS_PREFIX})

# System DLLs outside the KnownDLLs set are not imported the usual way: their functions are
# looked up on first call from the system folder (tavo_delayimports, see
# scripts/gen-delay-imports.py); a DLL of the same name beside the exe is never loaded.
# Winsock, the shell's and OLE automation's DLLs are KnownDLLs, but go the same way so that a
# start does not load and initialise them before it needs them (Winsock and OLE automation are
# not needed before the first window is painted). The rest are KnownDLLs or import libraries
# with no DLL behind them (uuid). Where two of the listed DLLs export a name, the first one has it.
set(TAVO_DELAYED_DLLS wininet winhttp version crypt32 bcrypt comctl32 wtsapi32 ws2_32 shlwapi shell32 oleaut32)
set(TAVO_DELAYED_STUBS ${CMAKE_BINARY_DIR}/generated/DelayImportStubs.S)
set(delay_pairs)
foreach(lib IN LISTS TAVO_DELAYED_DLLS)
  list(APPEND delay_pairs ${lib}=${lib}.dll)
endforeach()
find_program(TAVO_PYTHON3 python3 REQUIRED)
find_program(TAVO_NM ${TAVO_HOST}-nm REQUIRED)
add_custom_command(OUTPUT ${TAVO_DELAYED_STUBS}
  COMMAND ${TAVO_PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/gen-delay-imports.py ${TAVO_NM}
          ${TAVO_DELAYED_STUBS} /usr/${TAVO_HOST}/lib ${delay_pairs}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen-delay-imports.py
  COMMENT "Load-on-first-call stubs for ${TAVO_DELAYED_DLLS}")
add_library(tavo_delayimports STATIC ${TAVO_DELAYED_STUBS} ${CMAKE_SOURCE_DIR}/system/DelayImports.cpp)
target_include_directories(tavo_delayimports PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(tavo_delayimports PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)
target_compile_options(tavo_delayimports PRIVATE -Os -ffunction-sections -fdata-sections)
# Linked right after the stubs, wherever they land on a link line: the KnownDLLs among the listed
# DLLs also carry a little plain code in their import libraries (Winsock's getaddrinfo
# fallbacks), which is all that is taken from them.
target_link_libraries(tavo_delayimports PUBLIC ws2_32 shlwapi shell32 oleaut32)

add_library(tavo::platform INTERFACE IMPORTED)
target_link_libraries(tavo::platform INTERFACE
  advapi32 ole32 uuid comdlg32 gdi32 user32 psapi userenv
  rpcrt4 msimg32 iphlpapi tavo_delayimports)

add_library(tavo::json INTERFACE IMPORTED)
target_include_directories(tavo::json INTERFACE ${P}/json)
target_compile_definitions(tavo::json INTERFACE JSON_NOEXCEPTION=1)

add_library(tavo::zlib STATIC IMPORTED)
set_target_properties(tavo::zlib PROPERTIES IMPORTED_LOCATION ${P}/lib/libz.a
  INTERFACE_INCLUDE_DIRECTORIES ${P}/include)

add_library(tavo::minizip STATIC IMPORTED)
set_target_properties(tavo::minizip PROPERTIES IMPORTED_LOCATION ${P}/lib/libminizip.a
  INTERFACE_INCLUDE_DIRECTORIES ${P}/include INTERFACE_LINK_LIBRARIES tavo::zlib)

add_library(tavo::crypto STATIC IMPORTED)
set_target_properties(tavo::crypto PROPERTIES IMPORTED_LOCATION ${P}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${P}/include INTERFACE_LINK_LIBRARIES "tavo_delayimports")

add_library(tavo::ssl STATIC IMPORTED)
set_target_properties(tavo::ssl PROPERTIES IMPORTED_LOCATION ${P}/lib/libssl.a
  INTERFACE_LINK_LIBRARIES tavo::crypto)

add_library(tavo::curl STATIC IMPORTED)
set_target_properties(tavo::curl PROPERTIES IMPORTED_LOCATION ${P}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${P}/include INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "tavo::ssl;tavo::zlib;advapi32;tavo_delayimports")

# 7-Zip's format library is carried inside the exe as a resource; its interface headers
# are used by the code that drives it.
set(TAVO_7Z_DLL ${P}/bin/7z.dll)
add_library(tavo::7zip INTERFACE IMPORTED)
target_include_directories(tavo::7zip INTERFACE ${P}/include/7zip/CPP)

# 7-Zip's LZMA coder (C), for the LZMA-packed resources.
add_library(tavo::lzma STATIC IMPORTED)
set_target_properties(tavo::lzma PROPERTIES IMPORTED_LOCATION ${P}/lib/liblzmasdk.a
  INTERFACE_INCLUDE_DIRECTORIES ${P}/include/7zip INTERFACE_COMPILE_DEFINITIONS Z7_ST)

add_library(tavo::deps INTERFACE IMPORTED)
target_link_libraries(tavo::deps INTERFACE tavo::curl tavo::minizip tavo::json tavo::7zip tavo::lzma)

set(TAVO_GTEST_DIR ${P}/lib/cmake/GTest)
