# Build speed: precompiled headers, unity builds and a choice of tests, all
# off by default; CI turns them on (.ci/run) to fit its two cores.
#
#   bc_speed_up(<target>)
#
# Every library, program, test and benchmark of the project calls it once,
# anywhere in the folder that defines the target (bc_add_test and
# bc_add_fuzzer call it for theirs). At the end of that folder, once the
# target's libraries are known, it gets:
#  - with BRINDLECOVE_PCH, the precompiled standard, Qt and nlohmann-json
#    headers of its kind: Qt Core, Gui and Network, those and Qt Widgets
#    for a target that links Widgets, and each of them with Qt Test for the
#    tests of a folder with eight or more tests of that kind. One target per
#    kind builds them and the others reuse them, so a build compiles a
#    handful of precompiled headers, not one per test. Core's kind holds no
#    widget header: a widget used in core still fails to compile.
#  - with BRINDLECOVE_UNITY, a unity build if it is a library: its sources
#    compiled a batch at a time. Names local to a file then meet the names
#    of the other files of its batch; give them distinct names, or take the
#    file out of the batch with the source property SKIP_UNITY_BUILD_INCLUSION
#    and a comment that says why.
#
#   bc_test_chosen(<labels> <out>)
#
# Whether a test with these labels is built and run: with
# BRINDLECOVE_TEST_LABELS set, only one with a label among them
# (bc_add_test and its siblings in tests/CMakeLists.txt ask).
#
# A precompiled header is valid only for compilations with its macros and
# flags; a target whose compilation differs gets GCC's warning "not used
# because ..." (-Winvalid-pch), an error under BRINDLECOVE_WERROR.

option(BRINDLECOVE_PCH "Precompile the standard, Qt and nlohmann-json headers" OFF)
# CI's ThreadSanitizer step runs the tests labelled "threads" only: the
# others are then neither built nor registered with ctest.
set(BRINDLECOVE_TEST_LABELS "" CACHE STRING
  "Build and run only the tests with one of these labels (a list); empty: every test")
option(BRINDLECOVE_UNITY "Compile the libraries as unity builds (a batch of sources at a time)" OFF)
set(BRINDLECOVE_UNITY_BATCH 16 CACHE STRING "Sources per unity batch")

# The headers behind most of the compile time of a source file, chosen by
# how often our sources include them.
set(BC_PCH_CORE_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring>
  <deque> <exception> <functional> <map> <memory> <mutex> <optional> <stdexcept> <string>
  <string_view> <thread> <utility> <vector>
  <QBuffer> <QByteArray> <QCoreApplication> <QDir> <QElapsedTimer> <QFile> <QFileInfo> <QImage>
  <QObject> <QPointer> <QProcess> <QString> <QStringList> <QTemporaryDir> <QTimer>
  <nlohmann/json.hpp>)
set(BC_PCH_WIDGETS_HEADERS
  <QApplication> <QDialog> <QFrame> <QGridLayout> <QHBoxLayout> <QLabel> <QLineEdit>
  <QMessageBox> <QPainter> <QPixmap> <QPushButton> <QScrollArea> <QTabWidget> <QVBoxLayout>
  <QWidget>)
# Most tests include the whole Qt Test module.
set(BC_PCH_TEST_HEADERS <QtTest>)

function(bc_test_chosen labels out)
  set(chosen TRUE)
  if(BRINDLECOVE_TEST_LABELS)
    set(chosen FALSE)
    foreach(label IN LISTS labels)
      if(label IN_LIST BRINDLECOVE_TEST_LABELS)
        set(chosen TRUE)
      endif()
    endforeach()
  endif()
  set(${out} ${chosen} PARENT_SCOPE)
endfunction()

function(bc_speed_up target)
  if(BRINDLECOVE_PCH OR BRINDLECOVE_UNITY)
    set_property(DIRECTORY APPEND PROPERTY BC_SPEED_UP_TARGETS ${target})
    get_property(scheduled DIRECTORY PROPERTY BC_SPEED_UP_SCHEDULED)
    if(NOT scheduled)
      set_property(DIRECTORY PROPERTY BC_SPEED_UP_SCHEDULED TRUE)
      cmake_language(DEFER CALL _bc_speed_up_folder)
    endif()
  endif()
endfunction()

# The libraries a target links, directly or through others, as target names.
function(_bc_linked_closure target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      set(t ${aliased})
    endif()
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(imported ${t} IMPORTED)
    get_target_property(type ${t} TYPE)
    set(libs "")
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND libs ${interface})
    endif()
    foreach(lib IN LISTS libs)
      # Generator expressions ($<LINK_ONLY:...>, $<LINK_LIBRARY:...>) and
      # the folder markers of target_link_libraries (::@...) name no
      # compile-time usage we need.
      if(NOT lib MATCHES "^(\\$<|::@)")
        list(APPEND todo ${lib})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Whether a library of the closure brings -pthread (glib's flags, through
# libvips): it defines _REENTRANT, which the precompiled headers were built
# without.
function(_bc_brings_pthread linked out)
  set(found FALSE)
  foreach(t IN LISTS linked)
    get_target_property(options ${t} INTERFACE_COMPILE_OPTIONS)
    if(options MATCHES "(^|;)-pthread(;|$)")
      set(found TRUE)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The target that builds the precompiled headers of one kind. A test's kind
# is per folder: Qt Test's macros name the test's folder.
function(_bc_pch_holder kind out)
  set(libs Qt6::Core Qt6::Gui Qt6::Network nlohmann_json::nlohmann_json)
  set(headers ${BC_PCH_CORE_HEADERS})
  if(kind MATCHES "^widgets")
    list(APPEND libs Qt6::Widgets)
    list(APPEND headers ${BC_PCH_WIDGETS_HEADERS})
  endif()
  set(name bc_pch_${kind})
  string(REGEX REPLACE "_test$" "" base ${kind})
  if(NOT base STREQUAL kind)
    list(APPEND libs Qt6::Test)
    list(APPEND headers ${BC_PCH_TEST_HEADERS})
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    set(name ${name}_${folder})
  endif()
  if(NOT TARGET ${name})
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
    file(CONFIGURE OUTPUT ${source}
      CONTENT "// Builds the precompiled headers that the targets of its kind reuse.\n")
    # Built when a target of its kind is.
    add_library(${name} OBJECT EXCLUDE_FROM_ALL ${source})
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
    target_link_libraries(${name} PRIVATE ${libs} brindlecove_warnings)
    get_property(options GLOBAL PROPERTY BC_PCH_OPTIONS_${base})
    target_compile_options(${name} PRIVATE ${options})
    target_precompile_headers(${name} PRIVATE ${headers})
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# At the end of a folder: the kind of each of its targets, then their
# precompiled headers and unity builds.
function(_bc_speed_up_folder)
  get_property(targets DIRECTORY PROPERTY BC_SPEED_UP_TARGETS)
  set(test_kinds "")
  foreach(target IN LISTS targets)
    _bc_pch_kind(${target} kind)
    set(kind_of_${target} ${kind})
    get_target_property(left_out ${target} EXCLUDE_FROM_ALL)
    if(kind MATCHES "_test$" AND NOT left_out)
      list(APPEND test_kinds ${kind})
    endif()
  endforeach()
  foreach(target IN LISTS targets)
    set(kind ${kind_of_${target}})
    get_target_property(type ${target} TYPE)
    # Qt Test's headers in a kind of their own pay only where a folder has
    # enough tests to share them: building them takes as long as about
    # eight tests save. Fewer tests take the library kind, with Qt Test
    # compiled in each.
    if(kind MATCHES "^(.*)_test$")
      set(base ${CMAKE_MATCH_1})
      set(same ${test_kinds})
      list(FILTER same INCLUDE REGEX "^${kind}$")
      list(LENGTH same sharing)
      if(sharing LESS 8)
        set(kind ${base})
      endif()
    endif()
    if(kind)
      _bc_pch_holder(${kind} holder)
      target_precompile_headers(${target} REUSE_FROM ${holder})
      # A program (a test, a benchmark) includes its own moc output in its
      # sources; its target's moc file is then empty, and loading the
      # headers would take longer than compiling it.
      if(type STREQUAL "EXECUTABLE")
        set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
          PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endif()
    if(BRINDLECOVE_UNITY AND type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      set_target_properties(${target} PROPERTIES
        UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${BRINDLECOVE_UNITY_BATCH})
    endif()
  endforeach()
endfunction()

# The kind of precompiled headers a target takes, from what it links; empty
# for none.
function(_bc_pch_kind target out)
  set(kind "")
  if(BRINDLECOVE_PCH)
    _bc_linked_closure(${target} linked)
    _bc_brings_pthread("${linked}" pthread)
    # Qt Core, Gui and Network together are the base of every kind; a
    # target with less (the socket guard links Core and Test only), or with
    # -pthread, keeps its headers to itself.
    if("Qt6::Core" IN_LIST linked AND "Qt6::Gui" IN_LIST linked AND "Qt6::Network" IN_LIST linked
       AND NOT pthread)
      set(kind core)
      if("Qt6::Widgets" IN_LIST linked)
        set(kind widgets)
      endif()
      # Compile options of the target's own (a fuzzer's -fsanitize=fuzzer,
      # which clang holds against headers built without it) make a kind of
      # their own, whose headers are built with them.
      _bc_own_options(${target} options)
      if(options)
        string(MAKE_C_IDENTIFIER "${options}" suffix)
        set(kind ${kind}_${suffix})
        set_property(GLOBAL PROPERTY BC_PCH_OPTIONS_${kind} ${options})
      endif()
      if("Qt6::Test" IN_LIST linked)
        set(kind ${kind}_test)
      endif()
    endif()
  endif()
  set(${out} ${kind} PARENT_SCOPE)
endfunction()

# The compile options a target has beyond those of its folder.
function(_bc_own_options target out)
  get_target_property(options ${target} COMPILE_OPTIONS)
  get_property(folder_options DIRECTORY PROPERTY COMPILE_OPTIONS)
  set(own "")
  foreach(option IN LISTS options)
    if(NOT option IN_LIST folder_options)
      list(APPEND own ${option})
    endif()
  endforeach()
  set(${out} ${own} PARENT_SCOPE)
endfunction()
