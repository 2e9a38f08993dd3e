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
# What `make run` builds: the program, its help pages, the plug-in and its
# samples, and nothing of the tests.
RUN_TARGETS = Tavimbo tavimbo_help Sorbilan

# Each step of `make test` appends "step:milliseconds" to STEP_TIMES;
# `make test` prints them as a table at the end, the steps of one name
# added up. $(call timed,STEP,COMMAND) runs COMMAND and fails as it fails.
STEP_TIMES = $(abspath $(BUILD_DIR))/test-step-times
now_ms = $$(( $$(date +%s%N) / 1000000 ))
timed = start=$(now_ms); ( $(2) ); status=$$?; mkdir -p $(abspath $(BUILD_DIR)); \
  echo "$(1):$$(( $(now_ms) - start ))" >>$(STEP_TIMES); [ $$status -eq 0 ]
STEP_ORDER = tsan build,tsan tests,asan build,asan tests,fuzz build+regress,main build,main tests
print_times = awk -F: -v order='$(STEP_ORDER)' -v end=$(now_ms) ' \
  $$1 == "start" { start = $$2; next } { ms[$$1] += $$2 } \
  function show(name, t) { printf "  %-20s %3d:%02d\n", name, t / 60000, (t % 60000) / 1000 } \
  END { print "make test, step by step (min:s):"; n = split(order, names, ","); \
        for (i = 1; i <= n; i++) show(names[i], ms[names[i]]); show("total", end - start) }' $(STEP_TIMES)

all: build

setup:
	@scripts/setup $(SETUP_GROUP)

configure: setup
	@$(call timed,main build,cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null)

build: configure
	@$(call timed,main build,cmake --build $(BUILD_DIR) -j $(JOBS))

run: configure
	@$(call timed,main build,cmake --build $(BUILD_DIR) -j $(JOBS) --target $(RUN_TARGETS))
	cd $(BUILD_DIR)/run && ./Tavimbo

# The sanitizer runs and the fuzz regressions come first, so that the main
# suite's summary is the last line.
test: test-clock build tsan asan fuzz-regress
	@$(call timed,main tests,cd $(BUILD_DIR) && \
	  QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-label-summary -j $(JOBS)) || status=1; \
	  $(print_times); exit $$status

test-clock:
	@mkdir -p $(abspath $(BUILD_DIR)) && echo "start:$(now_ms)" >$(STEP_TIMES)

# The threaded tests once more under ThreadSanitizer: the streams, the
# device layer, the pitch tracker, the vibrato thread and the host's event
# pool (audio and host tests), the plug-in's shared sample sets (plug-in tests),
# and the windows' replay, start and stop,
# notices and voice reports (the GUI tests, label app). Qt is not built with
# ThreadSanitizer; tests/app/tsan-qt-libraries.supp says what that excuses.
TSAN_TARGETS = audio_tests audio_real_sound_test host_tests host_real_sound_test plugin_tests app_tests
tsan: build
	@$(call timed,tsan build,cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTAVIMBO_TSAN=ON -DTAVIMBO_BENCH=OFF >/dev/null && \
	  cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS))
	@$(call timed,tsan tests,cd $(TSAN_DIR) && \
	  ctest -R '^(audio|host|plugin)[.]' --output-on-failure --no-label-summary -j $(JOBS) && \
	  TSAN_OPTIONS=suppressions=$(CURDIR)/tests/app/tsan-qt-libraries.supp \
	  QT_QPA_PLATFORM=offscreen ctest -L '^app$$' --output-on-failure --no-label-summary -j $(JOBS))

# The whole suite once more with AddressSanitizer and UndefinedBehaviorSanitizer,
# the GUI tests, the real-sound tests and the soak test included. Every
# finding fails its test.
asan: build
	@$(call timed,asan build,cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTAVIMBO_ASAN=ON -DTAVIMBO_BENCH=OFF >/dev/null && cmake --build $(ASAN_DIR) -j $(JOBS))
	@$(call timed,asan tests,cd $(ASAN_DIR) && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-label-summary -j $(JOBS))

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
	@$(call timed,fuzz build+regress,CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) FUZZ_DIR=$(FUZZ_DIR) \
	  tests/fuzz/fuzz.sh regress)
