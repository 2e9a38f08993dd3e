# A real-sound test program, once against each sound server a player runs:
# NAME on PulseAudio, NAME.PipeWire on PipeWire's Pulse face, NAME.PipeWireJack
# on PipeWire's JACK face and NAME.Jack on a JACK server, each started
# privately by its script. They run alone, as they measure real-time streams
# that other tests would hold up; 77 means the server cannot start here
# (the script says why). Under ThreadSanitizer the sound servers' client
# libraries are excused, under LeakSanitizer what ALSA's plug-ins keep.
function(add_real_sound_tests name target timeout)
  set(supp ${CMAKE_SOURCE_DIR}/tests/audio)
  set(env "TSAN_OPTIONS=suppressions=${supp}/tsan-sound-libraries.supp;LSAN_OPTIONS=suppressions=${supp}/lsan-sound-libraries.supp:fast_unwind_on_malloc=0:print_suppressions=0")
  foreach(server "" PipeWire PipeWireJack Jack)
    if(server STREQUAL "")
      set(test ${name})
      set(command ${CMAKE_SOURCE_DIR}/scripts/with-pulse)
    elseif(server STREQUAL "PipeWire")
      set(test ${name}.${server})
      set(command ${CMAKE_SOURCE_DIR}/scripts/with-pipewire)
    elseif(server STREQUAL "PipeWireJack")
      set(test ${name}.${server})
      set(command ${CMAKE_SOURCE_DIR}/scripts/with-pipewire --jack)
    else()
      set(test ${name}.${server})
      set(command ${CMAKE_SOURCE_DIR}/scripts/with-jack)
    endif()
    add_test(NAME ${test} COMMAND ${command} $<TARGET_FILE:${target}>)
    set_tests_properties(${test} PROPERTIES RUN_SERIAL TRUE LABELS serial TIMEOUT ${timeout} SKIP_RETURN_CODE 77
      ENVIRONMENT "${env}")
  endforeach()
endfunction()
