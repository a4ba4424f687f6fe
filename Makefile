# make run   builds the program and starts the dialogue
# make test  builds everything and runs every test
# Each first installs the Debian packages it needs that are missing.

BUILD_PACKAGES := cmake make g++ libcli11-dev
TEST_PACKAGES := $(BUILD_PACKAGES) libgtest-dev python3 imagemagick netpbm python3-pil
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test build clean

run:
	@tools/install_packages $(BUILD_PACKAGES)
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS) --target quarvel
	./build/quarvel

# The whole suite twice: as released, and built with AddressSanitizer and UndefinedBehaviorSanitizer.
test:
	@tools/install_packages $(TEST_PACKAGES)
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)
	ctest --test-dir build --output-on-failure -j $(JOBS)
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUARVEL_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)

clean:
	rm -rf build build-sanitize build-fuzz
