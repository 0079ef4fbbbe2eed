// Lists the services registered with the device's service manager: descriptor, instance and
// serving pid, one line each.

#include <hwtransport/ServiceManager.h>
#include <stdio.h>

int main() {
    std::vector<hwtransport::ServiceInfo> services;
    android::status_t err = hwtransport::listServices(&services);
    if (err == android::NO_INIT) {
        fprintf(stderr, "lshal: no service manager at %s\n",
                hwtransport::managerEndpoint().c_str());
        return 1;
    }
    if (err != android::OK) {
        fprintf(stderr, "lshal: listing failed (%d)\n", err);
        return 1;
    }
    for (const auto& s : services) {
        printf("%s\t%s\t%d\n", s.descriptor.c_str(), s.instance.c_str(), s.pid);
    }
    return 0;
}
