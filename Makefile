# make run   builds the program and starts the dialogue
# make test  builds everything and runs every test
# make package builds build/quarvel_VERSION_ARCH.deb, a Debian package of all that is installed
# make bench builds the benchmarks and runs both: the micro-benchmarks, then the comparison with
#            other tools (COMPARE_ARGS="--sizes 2480x3508 --runs 3" for a quick one)
# Each first installs the Debian packages it needs that are missing.

BUILD_PACKAGES := cmake make g++ pkg-config libcli11-dev libspng-dev libtiff-dev libhwy-dev
TEST_PACKAGES := $(BUILD_PACKAGES) libgtest-dev libbenchmark-dev python3 imagemagick netpbm python3-pil \
                 libvips-tools strace groff man-db zsh dpkg-dev
BENCH_PACKAGES := $(BUILD_PACKAGES) libbenchmark-dev
JOBS := $(shell nproc 2>/dev/null || echo 2)
MICRO_ARGS ?= --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
              --benchmark_display_aggregates_only=true
COMPARE_ARGS ?=

.PHONY: run test bench build package clean

run:
	@tools/install_packages $(BUILD_PACKAGES)
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS) --target quarvel
	./build/quarvel

# The whole suite twice: as released, and built with AddressSanitizer and UndefinedBehaviorSanitizer
# (which also builds the micro-benchmarks, so that they keep up with the code).
test:
	@tools/install_packages $(TEST_PACKAGES)
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)
	ctest --test-dir build --output-on-failure -j $(JOBS)
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUARVEL_SANITIZE=ON -DQUARVEL_BENCH=ON
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# The Debian package, whose dependencies dpkg-shlibdeps (dpkg-dev) reads off the program.
package:
	@tools/install_packages $(BUILD_PACKAGES) dpkg-dev
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)
	cd build && cpack

# In a build directory of its own, so that build/ keeps its configuration. compare.sh installs the
# tools it compares with.
bench:
	@tools/install_packages $(BENCH_PACKAGES)
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUARVEL_BENCH=ON
	cmake --build build-bench -j $(JOBS) --target quarvel make_drawing micro_bench
	./build-bench/bench/micro_bench $(MICRO_ARGS)
	QUARVEL_BUILD=build-bench bench/compare.sh $(COMPARE_ARGS)

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)

clean:
	rm -rf build build-sanitize build-fuzz build-bench
