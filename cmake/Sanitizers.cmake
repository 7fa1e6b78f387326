# -DBRINDLECOVE_SANITIZE=address,undefined   or   -DBRINDLECOVE_SANITIZE=thread
if(BRINDLECOVE_SANITIZE)
  add_compile_options(-fsanitize=${BRINDLECOVE_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${BRINDLECOVE_SANITIZE})
endif()
