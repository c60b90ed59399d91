// An interface object owned by a test: destroyed through its first slot, as the host does, since
// the interface has no C++ virtual destructor.
#pragma once

#include <memory>

#include "frame/DrvInterface.h"

namespace testsupport {

struct DestroyInterface {
    void operator()(DrvInterface* object) const {
        if (object != nullptr) object->Destroy(DRV_DESTROY_FREE);
    }
};

using InterfacePtr = std::unique_ptr<DrvInterface, DestroyInterface>;

}  // namespace testsupport
