# Copies every folder of SOURCE (not its build files) into DEST.
file(GLOB entries LIST_DIRECTORIES true ${SOURCE}/*)
file(MAKE_DIRECTORY ${DEST})
foreach(entry ${entries})
  if(IS_DIRECTORY ${entry})
    file(COPY ${entry} DESTINATION ${DEST})
  endif()
endforeach()
