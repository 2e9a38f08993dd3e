# Two commands for a newcomer: `make run` and `make test`.
BUILD_DIR ?= build
TSAN_DIR ?= build-tsan
ASAN_DIR ?= build-asan
# nproc counts the CPUs this process may run on, so under taskset the
# builds and ctest take that many.
JOBS ?= $(shell nproc)
# How long `make soak` plays, in seconds.
SOAK_SECONDS ?= 300

.PHONY: all setup configure build run test test-clock tsan asan soak clean

# The package group scripts/setup installs: `run` for what the program and
# the plug-in need, `test` for everything. The targets that test, measure
# or package ask for the whole set, and what they build on inherits it.
SETUP_GROUP = run
test tsan asan soak bench fuzz fuzz-regress package: SETUP_GROUP = test
# The phases of `make test` run in make's of their own, which are told.
TEST_MAKE = $(MAKE) --no-print-directory -O SETUP_GROUP=test
# What `make run` builds: the program, its help pages, the plug-in and its
# samples, and nothing of the tests.
RUN_TARGETS = Tavimbo tavimbo_help Sorbilan

# `make test` runs in three phases: the four builds at once, the suites'
# tests at once, then the tests that measure a real-time stream (label serial)
# on a machine left to them. Each step appends "phase|step:milliseconds" to
# STEP_TIMES and each phase "phase:milliseconds"; `make test` prints them as
# a table at the end. $(call timed,NAME,COMMAND) runs COMMAND and fails as
# it fails; it sets the shell's status, so each call stands in a subshell of
# its own.
STEP_TIMES = $(abspath $(BUILD_DIR))/test-step-times
now_ms = $$(( $$(date +%s%N) / 1000000 ))
timed = start=$(now_ms); ( $(2) ); status=$$?; mkdir -p $(abspath $(BUILD_DIR)); \
  echo "$(1):$$(( $(now_ms) - start ))" >>$(STEP_TIMES); [ $$status -eq 0 ]
PHASE_ORDER = builds,tests,real-sound and soak
print_times = awk -F: -v order='$(PHASE_ORDER)' -v end=$(now_ms) ' \
  function mmss(t) { return sprintf("%d:%02d", t / 60000, (t % 60000) / 1000) } \
  $$1 == "start" { start = $$2; next } \
  { split($$1, part, "|"); if (part[2] == "") { phase[part[1]] += $$2; next } \
    if (!((part[1] "|" part[2]) in ms)) steps[part[1]] = steps[part[1]] "|" part[2]; \
    ms[part[1] "|" part[2]] += $$2 } \
  END { print "make test, phase by phase (min:s; the steps of a phase run side by side):"; \
        n = split(order, names, ","); \
        for (i = 1; i <= n; i++) { p = names[i]; line = ""; k = split(substr(steps[p], 2), st, "|"); \
          for (j = 1; j <= k; j++) line = line (j > 1 ? ", " : "") st[j] " " mmss(ms[p "|" st[j]]); \
          printf "  %-20s %6s   %s\n", p, mmss(phase[p]), line } \
        printf "  %-20s %6s\n", "total", mmss(end - start) }' $(STEP_TIMES)

# The tests that measure a real-time stream through a private sound server,
# and the soak test, carry the label "serial": they run one at a time, after
# everything else, so that nothing the suite does holds their stream up.
# Each build of `make test` starts at most half the jobs, and none while the
# load is above twice JOBS, so that the four together keep the CPUs busy
# without running out of memory. (A limit of JOBS itself would leave a build
# one compiler at a time on a machine whose other programs keep it busy.)
BUILD_JOBS = $(shell echo $$(( ($(JOBS) + 1) / 2 )))
LOAD_LIMIT = -- -l $(shell echo $$(( 2 * $(JOBS) )))
# On eight CPUs or more the real-time tests run six at a time: each suite's
# JACK ones (the JACK server's and PipeWire's JACK face) beside its others,
# the three suites side by side (each test keeps about one CPU busy). On
# fewer, one at a time.
SERIAL_STEPS = $(shell [ $(JOBS) -ge 8 ] && \
  echo main-serial-jack main-serial-rest tsan-serial-jack tsan-serial-rest asan-serial-jack asan-serial-rest || \
  echo main-serial tsan-serial asan-serial)
SERIAL_AT_ONCE = $(shell [ $(JOBS) -ge 8 ] && echo 6 || echo 1)
JACK_TESTS = Jack$$

all: build

setup:
	@scripts/setup $(SETUP_GROUP)

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $(RUN_TARGETS)
	cd $(BUILD_DIR)/run && ./Tavimbo

# The whole suite in four builds: the main one, ThreadSanitizer's,
# AddressSanitizer's with UndefinedBehaviorSanitizer, and the fuzz targets'
# with their regressions.
test: test-clock
	@status=0; \
	  if ( $(call timed,builds,$(TEST_MAKE) -j4 main-build tsan-build asan-build fuzz-regress) ); then \
	    ( $(call timed,tests,$(TEST_MAKE) -k -j3 main-tests tsan-tests asan-tests) ) || status=1; \
	    ( $(call timed,real-sound and soak,$(TEST_MAKE) -k -j$(SERIAL_AT_ONCE) \
	      $(SERIAL_STEPS)) ) || status=1; \
	  else status=1; fi; \
	  $(print_times); exit $$status

test-clock:
	@mkdir -p $(abspath $(BUILD_DIR)) && echo "start:$(now_ms)" >$(STEP_TIMES)

.PHONY: main-build tsan-build asan-build main-tests tsan-tests asan-tests main-serial tsan-serial asan-serial \
  main-serial-jack main-serial-rest tsan-serial-jack tsan-serial-rest asan-serial-jack asan-serial-rest

main-build: setup
	@$(call timed,builds|main,cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && \
	  cmake --build $(BUILD_DIR) -j $(BUILD_JOBS) $(LOAD_LIMIT))

main-tests:
	@$(call timed,tests|main,cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen \
	  ctest -LE '^serial$$' --output-on-failure --no-label-summary -j $(JOBS))

# $(call serial_tests,STEP,FOLDER,ENVIRONMENT,SELECTION): the tests labelled
# serial in FOLDER that the ctest options SELECTION pick, one at a time.
serial_tests = $(call timed,real-sound and soak|$(1),cd $(2) && $(3) \
  ctest -L '^serial$$' $(4) --output-on-failure --no-label-summary)

main-serial:
	@$(call serial_tests,main,$(BUILD_DIR),QT_QPA_PLATFORM=offscreen,)
main-serial-jack:
	@$(call serial_tests,main JACK,$(BUILD_DIR),QT_QPA_PLATFORM=offscreen,-R '$(JACK_TESTS)')
main-serial-rest:
	@$(call serial_tests,main,$(BUILD_DIR),QT_QPA_PLATFORM=offscreen,-E '$(JACK_TESTS)')

# The threaded tests once more under ThreadSanitizer: the streams, the
# device layer, the pitch tracker, the vibrato thread and the host's event
# pool (audio and host tests), the plug-in's shared sample sets (plug-in tests),
# and the windows' replay, start and stop,
# notices and voice reports (the GUI tests, label app). Qt is not built with
# ThreadSanitizer; tests/app/tsan-qt-libraries.supp says what that excuses.
TSAN_TARGETS = audio_tests audio_real_sound_test host_tests host_real_sound_test plugin_tests app_tests
TSAN_SOUND_TESTS = ^(audio|host|plugin)[.]
tsan:
	@$(TEST_MAKE) tsan-build && $(TEST_MAKE) tsan-tests && $(TEST_MAKE) tsan-serial

tsan-build: setup
	@$(call timed,builds|tsan,cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTAVIMBO_TSAN=ON -DTAVIMBO_BENCH=OFF >/dev/null && \
	  cmake --build $(TSAN_DIR) -j $(BUILD_JOBS) --target $(TSAN_TARGETS) $(LOAD_LIMIT))

tsan-tests:
	@$(call timed,tests|tsan,cd $(TSAN_DIR) && \
	  ctest -R '$(TSAN_SOUND_TESTS)' -LE '^serial$$' --output-on-failure --no-label-summary -j $(JOBS) && \
	  TSAN_OPTIONS=suppressions=$(CURDIR)/tests/app/tsan-qt-libraries.supp QT_QPA_PLATFORM=offscreen \
	  ctest -L '^app$$' -LE '^serial$$' --output-on-failure --no-label-summary -j $(JOBS))

# The real-sound tests of the audio and host programs (the soak test is not
# built under ThreadSanitizer).
tsan-serial:
	@$(call serial_tests,tsan,$(TSAN_DIR),,-R '$(TSAN_SOUND_TESTS)')
tsan-serial-jack:
	@$(call serial_tests,tsan JACK,$(TSAN_DIR),,-R '$(TSAN_SOUND_TESTS).*$(JACK_TESTS)')
tsan-serial-rest:
	@$(call serial_tests,tsan,$(TSAN_DIR),,-R '$(TSAN_SOUND_TESTS)' -E '$(JACK_TESTS)')

# The whole suite once more with AddressSanitizer and UndefinedBehaviorSanitizer,
# the GUI tests, the real-sound tests and the soak test included. Every
# finding fails its test.
ASAN_ENV = UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 QT_QPA_PLATFORM=offscreen
asan:
	@$(TEST_MAKE) asan-build && $(TEST_MAKE) asan-tests && $(TEST_MAKE) asan-serial

asan-build: setup
	@$(call timed,builds|asan,cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTAVIMBO_ASAN=ON -DTAVIMBO_BENCH=OFF >/dev/null && cmake --build $(ASAN_DIR) -j $(BUILD_JOBS) $(LOAD_LIMIT))

asan-tests:
	@$(call timed,tests|asan,cd $(ASAN_DIR) && $(ASAN_ENV) \
	  ctest -LE '^serial$$' --output-on-failure --no-label-summary -j $(JOBS))

asan-serial:
	@$(call serial_tests,asan,$(ASAN_DIR),$(ASAN_ENV),)
asan-serial-jack:
	@$(call serial_tests,asan JACK,$(ASAN_DIR),$(ASAN_ENV),-R '$(JACK_TESTS)')
asan-serial-rest:
	@$(call serial_tests,asan,$(ASAN_DIR),$(ASAN_ENV),-E '$(JACK_TESTS)')

# The soak test for minutes: four instruments replaying through every sound
# source, started and stopped every few seconds, for SOAK_SECONDS seconds.
# It prints each run and the resident size's course.
soak: build
	cd $(BUILD_DIR)/run && QT_QPA_PLATFORM=offscreen SOAK_SECONDS=$(SOAK_SECONDS) ../tests/soak/soak_test

clean:
	rm -rf $(BUILD_DIR) $(TSAN_DIR) $(ASAN_DIR)

# Installing: the program with its plug-in, samples and help in
# $(PREFIX)/lib/tavimbo, the launcher $(PREFIX)/bin/tavimbo, the desktop
# entry, the AppStream metainfo and the icons under $(PREFIX)/share. DESTDIR
# stages the whole tree under another folder. Build first as yourself, then
# install as root (`make build && sudo make install`): an existing build is
# only brought up to date, never configured again by root. `make uninstall`
# removes what the last install listed in $(BUILD_DIR)/install_manifest.txt;
# `make package` writes the Debian package to $(BUILD_DIR)/package/.
PREFIX ?= /usr/local

.PHONY: install uninstall package

install:
	@test -f $(BUILD_DIR)/build.ninja || $(MAKE) --no-print-directory build
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" --strip

uninstall:
	DESTDIR="$(DESTDIR)" cmake -P $(BUILD_DIR)/packaging/uninstall.cmake

package: build
	cmake --build $(BUILD_DIR) --target package
	@ls -1 $(BUILD_DIR)/package/*.deb

# Every benchmark program of the build (bench/<subsystem>/*_bench), run by
# scripts/bench with BENCH_REPETITIONS repetitions (3) and printed as one
# table: each figure beside its goal, the machine and its load above it.
# The start-up and memory figures come from child processes of
# bench/app/startup_bench on the offscreen platform. Only the benchmark
# programs (every target named *_bench) and what they run are built.
.PHONY: bench

bench: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $$(ninja -C $(BUILD_DIR) -t targets all | \
	  sed -n '/^cmake_/!s/^\([A-Za-z0-9_]*_bench\): phony$$/\1/p')
	@scripts/bench $(BUILD_DIR)

# Fuzzing with clang's libFuzzer (tests/fuzz, a build of its own in
# FUZZ_DIR): `make fuzz SECONDS=60` fuzzes each target that long from its
# corpus, crashes landing in $(FUZZ_DIR)/artifacts/; `make fuzz-regress`
# runs every corpus and regression input once (well under a minute), also
# as part of `make test`.
# tests/fuzz/fuzz.sh merges new inputs into the corpora and measures
# coverage.
FUZZ_DIR ?= build-fuzz
SECONDS ?= 60

.PHONY: fuzz fuzz-regress

fuzz: setup
	@FUZZ_DIR=$(FUZZ_DIR) tests/fuzz/fuzz.sh run $(SECONDS)

fuzz-regress: setup
	@$(call timed,builds|fuzz build+regress,CMAKE_BUILD_PARALLEL_LEVEL=$(BUILD_JOBS) FUZZ_DIR=$(FUZZ_DIR) \
	  tests/fuzz/fuzz.sh regress)
