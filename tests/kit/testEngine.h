// The engine that the engine, mixer and module tests drive directly: one
// engine for the whole test program, reset where a test needs a fresh one.
#pragma once

#include <memory>

#include "replay/engine.h"

namespace fcreplay {

inline std::unique_ptr<fcEngine> &testEngineSlot() {
  static std::unique_ptr<fcEngine> engine = std::make_unique<fcEngine>();
  return engine;
}

// The test program's engine.
inline fcEngine &E() { return *testEngineSlot(); }

// Replaces the test program's engine with a fresh one.
inline void resetEngineState() { testEngineSlot() = std::make_unique<fcEngine>(); }

} // namespace fcreplay
