# cmake -DFILE=<path> -DLIMIT=<bytes> -P CheckFileSize.cmake: fails when the file is missing or
# larger than LIMIT bytes.
if(NOT EXISTS "${FILE}")
  message(FATAL_ERROR "${FILE} does not exist")
endif()
file(SIZE "${FILE}" size)
math(EXPR over "${size} - ${LIMIT}")
if(size GREATER LIMIT)
  message(FATAL_ERROR "${FILE} is ${size} bytes, ${over} over the budget of ${LIMIT}")
endif()
message(STATUS "${FILE} is ${size} bytes, within the budget of ${LIMIT}")
