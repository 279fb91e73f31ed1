# Reelmirage: build, test, install.
#
#   make          build the bundles and render the demo (the main job)
#   make test     every test: plain build, ASan+UBSan build, TSan build,
#                 fuzz runs, the arm64 cross build's tests under qemu, the
#                 Debian packages; at the end, the vector lane widths each
#                 of the two builds ran and those it has but could not run
#   make arm64    the bundle for 64-bit Arm Linux in build-arm64/Reelmirage.lv2
#   make arm64-instructions  instructions per frame on arm64, counted under qemu
#   make libm-compare  the maths library on x86-64 and arm64 at every float
#   make mca      the vector segment's hot loops modelled by llvm-mca on other
#                 x86-64 processors (cycles per frame, bottlenecks)
#   make install  install the three bundles (plug-in, presets, window) into $(DESTDIR)$(PREFIX)/lib/lv2, the
#                 renderer into bin/, its man page into share/man/man1/ and
#                 the guide into share/doc/reelmirage/
#   make deb      the Debian packages for amd64 and arm64 in build-deb/
#   make test-package  lintian, the arm64 package against the amd64 one, and
#                 the amd64 package in a clean Debian chroot (part of make test)
#   make install-user  install the three bundles into ~/.lv2
#
# Missing Debian packages are installed with apt-get (as root, or through
# sudo).  Each rule fails loudly when that is impossible.

PREFIX  ?= /usr/local
DESTDIR ?=
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

BUILD      := build
BUILD_ASAN := build-asan
BUILD_TSAN := build-tsan
BUILD_FUZZ := build-fuzz
BUILD_ARM64 := build-arm64
BUILD_LIBM  := build-libm
BUILD_DEB   := build-deb

# What the main job needs: the compiler, CMake, the LV2 and lilv headers,
# libsndfile, Xlib and cairo for the plug-in window, sox and gnuplot for the
# demo's pictures, and the LV2 host tools (lv2info, lv2ls) the README's first
# steps use.
PACKAGES := build-essential cmake pkg-config lv2-dev liblilv-dev libsndfile1-dev \
            libx11-dev libcairo2-dev sox libsox-fmt-base gnuplot-nox lilv-utils

# What only the tests need, installed by `make test`: GoogleTest, sordi for
# lv2_validate, JACK and jalv, the peer plug-ins, clang
# with the sanitizer runtimes, valgrind (which also emulates the processor
# without AVX-512 of the vector frame tests, tests/run-without-avx512.sh).
TEST_PACKAGES := libgtest-dev googletest sordi \
                 jackd2 jalv jack-capture sndfile-tools \
                 swh-lv2 calf-plugins mda-lv2 clang libclang-rt-14-dev valgrind
# The peer benchmark's six-tap slap-back delay (bench/peers).
TEST_PACKAGES += lsp-plugins-lv2
# The locale sources the two decimal-comma tests compile a de_DE locale
# from with localedef (into a folder of their own; nothing is generated
# system-wide).
TEST_PACKAGES += locales
# The plug-in window in a real host: a virtual display, a window manager,
# synthetic input, screenshots and window listings.
TEST_PACKAGES += xvfb openbox xdotool imagemagick x11-utils

# The arm64 cross build and its tests under user-mode emulation: only
# `make arm64`, `make arm64-instructions` and the test command need these
# (with the main job's packages and GoogleTest's sources).
ARM64_PACKAGES := g++-aarch64-linux-gnu qemu-user
# The target's own libraries, from Debian's arm64 packages (install-deps.sh
# adds the arm64 architecture first): lilv and libsndfile for the renderer,
# Xlib and cairo for the plug-in window.
ARM64_PACKAGES += liblilv-dev:arm64 libsndfile1-dev:arm64 libx11-dev:arm64 libcairo2-dev:arm64
ARM64_FLAGS := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake -DREELMIRAGE_TESTS=ON

# Test targets that also run under ThreadSanitizer (cross-thread posting).
TSAN_TARGETS := runtime_tests

CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Release

# Short build output: no "Entering directory" lines from the nested makes,
# no configure chatter, one line per target instead of one per file.
MAKEFLAGS += --no-print-directory
CMAKE_QUIET := --log-level=WARNING -DCMAKE_RULE_MESSAGES=OFF

# The test builds treat warnings as errors; the format and layering checks
# (CTest tests "format" and "layering") need clang-format 14 and python3.
TEST_FLAGS := -DREELMIRAGE_WERROR=ON
TEST_PACKAGES += clang-format python3

.PHONY: all run deps deps-test build test test-plain test-asan test-tsan test-fuzz soak install install-user clean
.PHONY: arm64-deps arm64 test-arm64 arm64-instructions libm-compare libm-probes
.PHONY: deb deb-deps test-package mca

all: run

deps:
	@sh tools/install-deps.sh "the main job" $(PACKAGES)

deps-test:
	@sh tools/install-deps.sh "the tests" $(PACKAGES) $(TEST_PACKAGES)

# The main job's build: the bundles, the renderer and the demo tools, no tests.
build: deps
	@echo "==> building the bundles and the demo tools in $(BUILD)/"
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(CMAKE_QUIET) -DREELMIRAGE_TESTS=OFF
	@cmake --build $(BUILD) -j $(JOBS) --target reelmirage_main

run: build
	@sh tools/main-job.sh $(BUILD)

test: test-plain test-asan test-tsan test-fuzz test-arm64 test-package
	@cat $(BUILD)/lane-widths.txt $(BUILD_ARM64)/lane-widths.txt
	@echo "All tests passed (plain, ASan+UBSan, TSan, fuzz, arm64 under qemu, packages)."

# The plain build's tests, then the lane widths report of its build
# ($(BUILD)/lane-widths.txt).
test-plain: deps-test
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(CMAKE_QUIET) $(TEST_FLAGS) -DREELMIRAGE_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake --build $(BUILD) --target lane_widths

test-asan: deps-test
	cmake -S . -B $(BUILD_ASAN) $(CMAKE_FLAGS) $(CMAKE_QUIET) $(TEST_FLAGS) -DREELMIRAGE_SANITIZE=address,undefined
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -LE no-sanitizer

test-tsan: deps-test
	cmake -S . -B $(BUILD_TSAN) $(CMAKE_FLAGS) $(CMAKE_QUIET) $(TEST_FLAGS) -DREELMIRAGE_SANITIZE=thread
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(BUILD_TSAN) && TSAN_OPTIONS=halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -L tsan

# libFuzzer targets built with clang, ASan and UBSan: 15 s of each over its
# seed corpus (tests/fuzz/corpus); longer runs: tests/fuzz/CMakeLists.txt.
test-fuzz: deps-test
	cmake -S . -B $(BUILD_FUZZ) $(CMAKE_FLAGS) $(CMAKE_QUIET) $(TEST_FLAGS) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DREELMIRAGE_FUZZ=ON
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_targets
	cd $(BUILD_FUZZ) && ctest --output-on-failure -j $(JOBS) -L fuzz

# The bundle for 64-bit Arm Linux, built with Debian's cross compiler; its
# Turtle files are written by the arm64 module itself, under qemu-aarch64.
# Checked: the module needs only libc, libm, libstdc++ and libgcc_s, exports
# only lv2_descriptor and lv2_generate_ttl, and the Turtle files are the
# expected ones, byte for byte.
arm64-deps:
	@sh tools/install-deps.sh "the arm64 build" $(PACKAGES) libgtest-dev googletest $(ARM64_PACKAGES)

arm64: arm64-deps
	@cmake -S . -B $(BUILD_ARM64) $(CMAKE_FLAGS) $(CMAKE_QUIET) $(TEST_FLAGS) $(ARM64_FLAGS)
	cmake --build $(BUILD_ARM64) -j $(JOBS) --target Reelmirage_bundle
	cd $(BUILD_ARM64) && ctest --output-on-failure -R '^export_bundle_'

# The layers' tests, the plug-in's and the reliability tests, built for
# arm64 and run under qemu-aarch64 (the toolchain file names the emulator);
# the reference fingerprints are the x86-64 ones; and the lane widths
# report, under qemu too ($(BUILD_ARM64)/lane-widths.txt).  Then the maths library
# functions the patch calls, at every 257th float, on both processors (the
# native probe is built in $(BUILD_LIBM)).
test-arm64: arm64 libm-probes
	cmake --build $(BUILD_ARM64) -j $(JOBS)
	cd $(BUILD_ARM64) && ctest --output-on-failure -j $(JOBS)
	cmake --build $(BUILD_ARM64) --target lane_widths
	PROBE_THREADS=$(JOBS) sh tools/compare-libm.sh $(BUILD_LIBM) $(BUILD_ARM64) --stride 257

# The same comparison at every float (about 25 minutes for each of the two
# floating-point modes under qemu with 6 threads).
libm-compare: arm64 libm-probes
	PROBE_THREADS=$(JOBS) sh tools/compare-libm.sh $(BUILD_LIBM) $(BUILD_ARM64)

libm-probes: arm64
	@cmake -S . -B $(BUILD_LIBM) $(CMAKE_FLAGS) $(CMAKE_QUIET) $(TEST_FLAGS) -DREELMIRAGE_TESTS=OFF
	cmake --build $(BUILD_LIBM) -j $(JOBS) --target reelmirage_libm_probe
	cmake --build $(BUILD_ARM64) -j $(JOBS) --target reelmirage_libm_probe

# Instructions per frame of each frame loop on arm64 (a few minutes).
arm64-instructions: arm64
	cmake --build $(BUILD_ARM64) -j $(JOBS) --target reelmirage_frames
	sh tools/count-instructions.sh $(BUILD_ARM64)

# One hour of audio through the module with random automation (about half
# a minute); SOAK_ARGS, e.g. "--seconds 600 --seed 7", changes the run.
soak: build
	cmake --build $(BUILD) -j $(JOBS) --target reelmirage_soak
	$(BUILD)/tools/soak/reelmirage_soak $(SOAK_ARGS)

# The recurrence loop's and the lane passes' loops, taken from the built
# module and modelled by llvm-mca on Zen 2 to Zen 5, Skylake, Alder Lake,
# Ice Lake and Sapphire Rapids (about half a minute).
mca: build
	@sh tools/install-deps.sh "the loop models" llvm-19 python3
	python3 bench/mca/hot-loops.py $(BUILD)

# The project's CMake install rules say what goes where; the packages use
# the same rules.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

install-user: build
	install -d $(HOME)/.lv2/Reelmirage.lv2
	install -m 644 $(BUILD)/Reelmirage.lv2/manifest.ttl $(BUILD)/Reelmirage.lv2/Reelmirage.ttl \
	  $(HOME)/.lv2/Reelmirage.lv2/
	install -m 755 $(BUILD)/Reelmirage.lv2/Reelmirage.so $(HOME)/.lv2/Reelmirage.lv2/
	install -d $(HOME)/.lv2/Reelmirage-presets.lv2
	install -m 644 $(BUILD)/Reelmirage-presets.lv2/*.ttl $(HOME)/.lv2/Reelmirage-presets.lv2/
	install -d $(HOME)/.lv2/Reelmirage-ui.lv2
	install -m 644 $(BUILD)/Reelmirage-ui.lv2/manifest.ttl $(HOME)/.lv2/Reelmirage-ui.lv2/
	install -m 755 $(BUILD)/Reelmirage-ui.lv2/ReelmirageUI.so $(HOME)/.lv2/Reelmirage-ui.lv2/

# Debian packages, built with dpkg-buildpackage and debhelper from a copy of
# the tree in $(BUILD_DEB)/ARCH/, so the tree itself stays clean:
# $(BUILD_DEB)/reelmirage_VERSION-1_amd64.deb and ..._arm64.deb (cross built),
# each with its -dbgsym package.
DEB_PACKAGES := debhelper dpkg-dev lintian debootstrap
VERSION := $(shell sed -n 's/^project.Reelmirage VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
DEB_AMD64 := $(BUILD_DEB)/reelmirage_$(VERSION)-1_amd64.deb
DEB_ARM64 := $(BUILD_DEB)/reelmirage_$(VERSION)-1_arm64.deb

deb-deps:
	@sh tools/install-deps.sh "the packages" $(PACKAGES) $(DEB_PACKAGES) $(ARM64_PACKAGES)

deb: deb-deps
	sh tools/build-deb.sh amd64 $(BUILD_DEB)
	sh tools/build-deb.sh arm64 $(BUILD_DEB)

# The packages as Debian checks them: lintian on each (no error, no
# warning); the arm64 package's ELF files and its renders under qemu against
# the amd64 package's; the amd64 package installed with apt-get into a clean
# Debian chroot (needs root; the chroot is cached in $(BUILD_DEB)/cache/),
# used from its installed files against the build tree in $(BUILD), then
# removed and purged.
test-package: deb deps-test
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(CMAKE_QUIET)
	cmake --build $(BUILD) -j $(JOBS) --target reelmirage_main
	sh tests/package/check-lintian.sh $(BUILD_DEB)/reelmirage_$(VERSION)-1_*.deb \
	  $(BUILD_DEB)/reelmirage-dbgsym_$(VERSION)-1_*.deb
	sh tests/package/check-arm64.sh $(DEB_AMD64) $(DEB_ARM64)
	sh tests/package/check-chroot.sh $(DEB_AMD64) $(BUILD) $(BUILD_DEB)/cache

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_FUZZ)
	rm -rf $(BUILD_ARM64) $(BUILD_LIBM) $(BUILD_DEB)
