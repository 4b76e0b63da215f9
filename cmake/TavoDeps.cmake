# Imported targets for the libraries cross-built by scripts/build-deps.sh into TAVO_DEPS_PREFIX.
set(P ${TAVO_DEPS_PREFIX})

add_library(tavo::platform INTERFACE IMPORTED)
target_link_libraries(tavo::platform INTERFACE
  wininet winhttp ws2_32 crypt32 bcrypt advapi32 shell32 shlwapi ole32 oleaut32 uuid
  comctl32 comdlg32 gdi32 gdiplus user32 version wtsapi32 psapi userenv rpcrt4 msimg32 iphlpapi)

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
  INTERFACE_INCLUDE_DIRECTORIES ${P}/include INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt")

add_library(tavo::ssl STATIC IMPORTED)
set_target_properties(tavo::ssl PROPERTIES IMPORTED_LOCATION ${P}/lib/libssl.a
  INTERFACE_LINK_LIBRARIES tavo::crypto)

add_library(tavo::curl STATIC IMPORTED)
set_target_properties(tavo::curl PROPERTIES IMPORTED_LOCATION ${P}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${P}/include INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "tavo::ssl;tavo::zlib;ws2_32;crypt32;bcrypt;advapi32")

# 7-Zip's format library is carried inside the exe as a resource; its interface headers
# are used by the code that drives it.
set(TAVO_7Z_DLL ${P}/bin/7z.dll)
add_library(tavo::7zip INTERFACE IMPORTED)
target_include_directories(tavo::7zip INTERFACE ${P}/include/7zip/CPP)

add_library(tavo::deps INTERFACE IMPORTED)
target_link_libraries(tavo::deps INTERFACE tavo::curl tavo::minizip tavo::json tavo::7zip)

set(TAVO_GTEST_DIR ${P}/lib/cmake/GTest)
