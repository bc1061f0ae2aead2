# make run   build and start the app (beside the local service, once it exists)
# make test  build everything and run every suite
# make bench build and run the benchmarks (they print figures, they assert nothing)
# make package       the Debian packages quillora and quillora-service, in $(BUILD_DIR)/packages
# make package-test  install them with apt, run them, purge them (changes the machine)
# make install-user  install the app for the current user in ~/.local/opt/quillora
# make interface-types  write the interface's command and event types from the native tables
# make format  format the native code (clang-format) and the interface (Prettier)
# make tidy    run clang-tidy's bug-prone and performance checks over src/base and the service
BUILD_DIR ?= build
BACKEND_URL ?= http://127.0.0.1:8787/api/v2/companion
# A release build: DEVELOPMENT=OFF with an https BACKEND_URL (and its own BUILD_DIR).
DEVELOPMENT ?= ON

.PHONY: deps configure build run test bench package package-test install-user clean interface-types format tidy

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUILLORA_DEVELOPMENT=$(DEVELOPMENT) -DQUILLORA_BACKEND_URL=$(BACKEND_URL) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR)

run: build
	@scripts/run-app

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure
	npm run lint --workspace ui
	npm run typecheck --workspace ui
	scripts/format --check
	npm test --workspace ui
	scripts/run-e2e
	QUILLORA_SOUND=pipewire scripts/run-e2e audio.e2e.ts live.e2e.ts road.e2e.ts

bench: build
	@scripts/run-bench

package: build
	@rm -rf $(BUILD_DIR)/packages
	@cd $(BUILD_DIR) && cpack -G DEB >/dev/null
	@ls $(BUILD_DIR)/packages/*.deb

package-test: package
	@scripts/package-test $(BUILD_DIR)

install-user: build
	@scripts/install-user $(BUILD_DIR)

interface-types: configure
	@cmake --build $(BUILD_DIR) --target interface_types
	@$(BUILD_DIR)/interface_types > ui/src/shell/bridge/native.generated.ts

format: deps
	@scripts/format

tidy: configure
	@scripts/tidy $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
