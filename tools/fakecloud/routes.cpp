// Every route family of the fake cloud is installed here; a new service adds one line.
#include "fakecloud/internal.h"

namespace fakecloud {

void installRoutes(FakeCloud& cloud) {
    installTokenRoutes(cloud);
    installOperationRoutes(cloud);
    installNetworkRoutes(cloud);
    installResourceRoutes(cloud);
    installLockRoutes(cloud);
    installGraphRoutes(cloud);
    installS3Routes(cloud);
    installTestRoutes(cloud);
}

}  // namespace fakecloud
