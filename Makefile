# Reelmirage: build, test, install.
#
#   make          build the bundle and render the demo (the main job)
#   make test     every test: plain build, ASan+UBSan build, TSan build,
#                 fuzz runs, the arm64 cross build's tests under qemu
#   make arm64    the bundle for 64-bit Arm Linux in build-arm64/Reelmirage.lv2
#   make arm64-instructions  instructions per frame on arm64, counted under qemu
#   make libm-compare  the maths library on x86-64 and arm64 at every float
#   make install  install the bundle into $(DESTDIR)$(PREFIX)/lib/lv2
#   make install-user  install the bundle into ~/.lv2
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

# Everything the build, the tests, the tools and the demo need.
PACKAGES := build-essential cmake pkg-config lv2-dev libgtest-dev googletest \
            lilv-utils liblilv-dev libsndfile1-dev sordi \
            jackd2 jalv jack-capture sox libsox-fmt-base sndfile-tools gnuplot-nox \
            swh-lv2 calf-plugins mda-lv2 clang libclang-rt-14-dev valgrind

# The arm64 cross build and its tests under user-mode emulation: only
# `make arm64`, `make arm64-instructions` and the test command need these.
ARM64_PACKAGES := g++-aarch64-linux-gnu qemu-user
ARM64_FLAGS := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake

# Test targets that also run under ThreadSanitizer (cross-thread posting).
TSAN_TARGETS := runtime_tests

CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Release

.PHONY: all run deps build test test-plain test-asan test-tsan test-fuzz soak install install-user clean
.PHONY: arm64-deps arm64 test-arm64 arm64-instructions libm-compare

all: run

deps:
	@sh tools/install-deps.sh $(PACKAGES)

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@sh tools/main-job.sh $(BUILD)

test: test-plain test-asan test-tsan test-fuzz test-arm64
	@echo "All tests passed (plain, ASan+UBSan, TSan, fuzz, arm64 under qemu)."

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(BUILD_ASAN) $(CMAKE_FLAGS) -DREELMIRAGE_SANITIZE=address,undefined
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -LE no-sanitizer

test-tsan: deps
	cmake -S . -B $(BUILD_TSAN) $(CMAKE_FLAGS) -DREELMIRAGE_SANITIZE=thread
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(BUILD_TSAN) && TSAN_OPTIONS=halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -L tsan

# libFuzzer targets built with clang, ASan and UBSan: 15 s of each over its
# seed corpus (tests/fuzz/corpus); longer runs: tests/fuzz/CMakeLists.txt.
test-fuzz: deps
	cmake -S . -B $(BUILD_FUZZ) $(CMAKE_FLAGS) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DREELMIRAGE_FUZZ=ON
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_targets
	cd $(BUILD_FUZZ) && ctest --output-on-failure -j $(JOBS) -L fuzz

# The bundle for 64-bit Arm Linux, built with Debian's cross compiler; its
# Turtle files are written by the arm64 module itself, under qemu-aarch64.
# Checked: the module needs only libc, libm, libstdc++ and libgcc_s, exports
# only lv2_descriptor and lv2_generate_ttl, and the Turtle files are the
# native build's, byte for byte.
arm64-deps: deps
	@sh tools/install-deps.sh $(ARM64_PACKAGES)

arm64: arm64-deps
	cmake -S . -B $(BUILD_ARM64) $(CMAKE_FLAGS) $(ARM64_FLAGS)
	cmake --build $(BUILD_ARM64) -j $(JOBS) --target Reelmirage_bundle
	cd $(BUILD_ARM64) && ctest --output-on-failure -R '^export_bundle_'

# The layers' tests, the plug-in's and the reliability tests, built for
# arm64 and run under qemu-aarch64 (the toolchain file names the emulator);
# the reference fingerprints are the x86-64 ones.  Then the maths library
# functions the patch calls, at every 257th float, on both processors.
test-arm64: arm64 build
	cmake --build $(BUILD_ARM64) -j $(JOBS)
	cd $(BUILD_ARM64) && ctest --output-on-failure -j $(JOBS)
	PROBE_THREADS=$(JOBS) sh tools/compare-libm.sh $(BUILD) $(BUILD_ARM64) --stride 257

# The same comparison at every float (about 25 minutes for each of the two
# floating-point modes under qemu with 6 threads).
libm-compare: arm64 build
	cmake --build $(BUILD_ARM64) -j $(JOBS) --target reelmirage_libm_probe
	PROBE_THREADS=$(JOBS) sh tools/compare-libm.sh $(BUILD) $(BUILD_ARM64)

# Instructions per frame of each frame loop on arm64 (a few minutes).
arm64-instructions: arm64
	cmake --build $(BUILD_ARM64) -j $(JOBS) --target reelmirage_frames
	sh tools/count-instructions.sh $(BUILD_ARM64)

# One hour of audio through the module with random automation (about half
# a minute); SOAK_ARGS, e.g. "--seconds 600 --seed 7", changes the run.
soak: build
	cmake --build $(BUILD) -j $(JOBS) --target reelmirage_soak
	$(BUILD)/tools/soak/reelmirage_soak $(SOAK_ARGS)

install: build
	install -d $(DESTDIR)$(PREFIX)/lib/lv2/Reelmirage.lv2
	install -m 644 $(BUILD)/Reelmirage.lv2/manifest.ttl $(BUILD)/Reelmirage.lv2/Reelmirage.ttl \
	  $(DESTDIR)$(PREFIX)/lib/lv2/Reelmirage.lv2/
	install -m 755 $(BUILD)/Reelmirage.lv2/Reelmirage.so $(DESTDIR)$(PREFIX)/lib/lv2/Reelmirage.lv2/

install-user: build
	install -d $(HOME)/.lv2/Reelmirage.lv2
	install -m 644 $(BUILD)/Reelmirage.lv2/manifest.ttl $(BUILD)/Reelmirage.lv2/Reelmirage.ttl \
	  $(HOME)/.lv2/Reelmirage.lv2/
	install -m 755 $(BUILD)/Reelmirage.lv2/Reelmirage.so $(HOME)/.lv2/Reelmirage.lv2/

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_FUZZ)
	rm -rf $(BUILD_ARM64)
