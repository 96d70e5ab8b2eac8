# Run by the install: each page with its @VERSION@, @LIBEXECDIR@ and @SPEAKERS_MODULE@ filled in,
# then gzip'd without a name or time stamp, so the same tree gives the same file.
foreach(page IN LISTS TOVREL_MAN_PAGES)
  configure_file(${TOVREL_MAN_SOURCE}/${page}.1 ${TOVREL_MAN_OUTPUT}/${page}.1 @ONLY)
  execute_process(COMMAND gzip -9nc ${TOVREL_MAN_OUTPUT}/${page}.1
                  OUTPUT_FILE ${TOVREL_MAN_OUTPUT}/${page}.1.gz RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${page}.1")
  endif()
endforeach()
