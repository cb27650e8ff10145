// Every route family of the fake cloud is installed here; a new service adds one line.
#include "fakecloud/internal.h"

namespace fakecloud {

void installRoutes(FakeCloud& cloud) {
    installTokenRoutes(cloud);
    installAuthorizationRoutes(cloud);
    installOperationRoutes(cloud);
    installNetworkRoutes(cloud);
    installResourceRoutes(cloud);
    installLockRoutes(cloud);
    installGraphRoutes(cloud);
    installStateRoutes(cloud);  // before S3: its object paths would take any path
    installS3Routes(cloud);
    installTestRoutes(cloud);
}

}  // namespace fakecloud
