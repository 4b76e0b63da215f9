# The dialogs' PNG pictures are drawn at build time.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(picture_names check_off check_off_hover check_on check_on_hover arrow_down arrow_down_hover arrow_up
    arrow_up_hover header)
set(picture_files)
foreach(name IN LISTS picture_names)
  list(APPEND picture_files ${CMAKE_CURRENT_BINARY_DIR}/pictures/${name}.png)
endforeach()
add_custom_command(OUTPUT ${picture_files}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/pictures/make_pictures.py ${CMAKE_CURRENT_BINARY_DIR}/pictures
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/pictures/make_pictures.py)
list(APPEND TAVO_RC_DEPENDS ${picture_files})
