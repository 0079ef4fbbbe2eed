// Lists the services registered with the device's service manager: descriptor, instance and
// serving pid, one line each.

#include <device/path.h>
#include <hwtransport/ServiceManager.h>
#include <stdio.h>
#include <string.h>

namespace {

void usage(FILE* to) {
    fprintf(to,
            "usage: lshal\n"
            "Lists the services registered with the service manager of the simulated device\n"
            "whose root NUVEX_ROOT names: descriptor, instance and serving pid, one line each.\n"
            "scripts/run prints the exact command for the device it runs.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        bool help = strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0;
        usage(help ? stdout : stderr);
        return help && argc == 2 ? 0 : 64;
    }
    if (!device::hasRoot()) {
        fprintf(stderr,
                "lshal: NUVEX_ROOT is not set; name the root of a running simulated device, "
                "as scripts/run prints it\n");
        return 1;
    }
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
