# Precompiled headers: Qt's for the program's library, and one for the
# GoogleTest programs and one for those that also use Qt, each made once
# and taken by every test program of its kind.
#
# GCC takes a precompiled header only where it was made with the same
# optimisation, sanitizers and position-independent code. The tests'
# headers are made in object libraries compiled as the test programs are:
# -fPIE like an executable for the plain ones, -fPIC (what Qt asks for) for
# the Qt ones. CMake adds -Winvalid-pch, so a header that does not fit is
# reported, not silently parsed again.

set(TAVIMBO_STD_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <fstream> <functional> <limits> <memory> <mutex> <random> <string> <thread> <vector>)
set(TAVIMBO_QT_PCH_HEADERS
  <QAction> <QApplication> <QComboBox> <QCoreApplication> <QDialog> <QDir> <QFile> <QFileInfo>
  <QImage> <QLabel> <QLineEdit> <QObject> <QPushButton> <QString> <QStringList> <QTimer> <QWidget>)

set(TAVIMBO_PCH_SOURCE ${CMAKE_CURRENT_LIST_DIR}/PrecompiledHeader.cpp)

# The object libraries that make the tests' headers.
function(tavimbo_add_test_pch)
  add_library(tavimbo_test_pch OBJECT ${TAVIMBO_PCH_SOURCE})
  set_target_properties(tavimbo_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(tavimbo_test_pch PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  target_compile_options(tavimbo_test_pch PRIVATE ${TAVIMBO_TEST_PROGRAM_OPTIONS})
  target_link_libraries(tavimbo_test_pch PRIVATE GTest::gtest)
  target_precompile_headers(tavimbo_test_pch PRIVATE <gtest/gtest.h> ${TAVIMBO_STD_PCH_HEADERS})

  if(TAVIMBO_GUI)
    add_library(tavimbo_qt_test_pch OBJECT ${TAVIMBO_PCH_SOURCE})
    # Not Qt's test library: it defines the test's build folder, which
    # differs from one test folder to the next.
    target_compile_options(tavimbo_qt_test_pch PRIVATE ${TAVIMBO_TEST_PROGRAM_OPTIONS})
    target_link_libraries(tavimbo_qt_test_pch PRIVATE Qt6::Widgets GTest::gtest)
    target_precompile_headers(tavimbo_qt_test_pch PRIVATE
      <gtest/gtest.h> ${TAVIMBO_QT_PCH_HEADERS} ${TAVIMBO_STD_PCH_HEADERS})
  endif()
endfunction()

# Gives every GoogleTest program among the targets of the folders the
# header of its kind (the Qt one where it runs on the Qt test main, the
# plain one otherwise) and the test programs' compile options.
function(tavimbo_use_test_pch)
  foreach(folder ${ARGN})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(links ${target} LINK_LIBRARIES)
      if(NOT type STREQUAL "EXECUTABLE" OR NOT links)
        continue()
      endif()
      if(links MATCHES "tavimbo_qt_test_main")
        target_precompile_headers(${target} REUSE_FROM tavimbo_qt_test_pch)
      elseif(links MATCHES "GTest::|tavimbo_test_support")
        target_precompile_headers(${target} REUSE_FROM tavimbo_test_pch)
      else()
        continue()
      endif()
      target_compile_options(${target} PRIVATE ${TAVIMBO_TEST_PROGRAM_OPTIONS})
    endforeach()
  endforeach()
endfunction()
