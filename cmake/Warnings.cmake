# Project-wide warning flags, applied to our own targets only.
add_library(brindlecove_warnings INTERFACE)
target_compile_options(brindlecove_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2
  $<$<BOOL:${BRINDLECOVE_WERROR}>:-Werror>)
# Qt's signals/slots keywords clash with glib headers used by later libraries.
target_compile_definitions(brindlecove_warnings INTERFACE QT_NO_KEYWORDS)
