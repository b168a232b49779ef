/*
 * Builds the program's run environment: the system clock plus one new pacing state and one new
 * proxy rotation.
 */
#include "engine/run_environment.h"

namespace mirava::engine {

RunEnvironment ProgramRunEnvironment() {
  RunEnvironment environment;
  environment.Clock = platform::MakeSystemClock();
  environment.Pacing = std::make_shared<PacingState>();
  environment.Rotation = std::make_shared<ProxyRotation>();
  return environment;
}

}  // namespace mirava::engine
