// Starts the one fixed command it was made with, detached: no waiting, no output, no result.
#pragma once

namespace fwflash {

class CommandRunner {
  public:
    virtual ~CommandRunner() = default;

    virtual void Start() = 0;
};

}  // namespace fwflash
