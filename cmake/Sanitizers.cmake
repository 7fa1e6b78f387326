# -DBRINDLECOVE_SANITIZE=address,undefined   or   -DBRINDLECOVE_SANITIZE=thread
# The value goes to -fsanitize= as it is, so it must name sanitizers; a
# boolean (ON, TRUE, 1 ...) is refused here rather than passed on as a name.
if(BRINDLECOVE_SANITIZE)
  string(TOLOWER "${BRINDLECOVE_SANITIZE}" _bc_sanitize)
  if(_bc_sanitize MATCHES "^(on|yes|true|y|1)$")
    message(FATAL_ERROR "BRINDLECOVE_SANITIZE names the sanitizers, such as "
      "\"address,undefined\" or \"thread\"; \"${BRINDLECOVE_SANITIZE}\" is none")
  endif()
  if(NOT BRINDLECOVE_SANITIZE MATCHES "^[a-z]+(,[a-z]+)*$")
    message(FATAL_ERROR "BRINDLECOVE_SANITIZE must be a comma-separated list of sanitizer "
      "names, such as \"address,undefined\"; got \"${BRINDLECOVE_SANITIZE}\"")
  endif()
  add_compile_options(-fsanitize=${BRINDLECOVE_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${BRINDLECOVE_SANITIZE})
  # A sanitizer's report fails the test that caused it.
  if(BRINDLECOVE_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
