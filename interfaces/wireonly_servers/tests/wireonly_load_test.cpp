// Loading a package library enters its interfaces' factories in the package's own order, and
// unloading erases them in the reverse order. This program links none of the packages.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <hidl/Static.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Directory of the running program without a trailing slash, so the libraries are found whatever
// the working directory is. readlink adds no terminator, hence the explicit length; if it fails,
// the result is empty.
std::string outDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}

TEST(WireOnlyLoad, FactoriesEnterInThePackagesOrderAndLeaveInReverse) {
    struct Case {
        const char* package;
        std::vector<std::string> order;
    } cases[] = {
        {"vendor.nuvex.hardware.ims@1.0",
         {"IVoskImsRadio", "IVoskImsRadioIndication", "IVoskImsRadioResponse"}},
        {"vendor.nuvex.hardware.engcamera@1.0", {"IEngCameraCallback", "IEngCamera"}},
        {"vendor.nuvex.hardware.extcamera@1.0", {"IExtCamera", "IExtCameraCallback"}},
    };
    auto& map = ::android::hardware::details::getBnConstructorMap();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        std::vector<std::string> entered, erased;
        for (const std::string& name : c.order) {
            entered.push_back("+" + std::string(c.package) + "::" + name);
            // Inserting at the front reverses the order: engcamera enters as IEngCameraCallback,
            // IEngCamera and is erased as IEngCamera, IEngCameraCallback.
            erased.insert(erased.begin(), "-" + std::string(c.package) + "::" + name);
        }
        // The map is shared by all cases, so only entries beyond this mark belong to the current
        // package.
        const size_t before = map.journal().size();
        void* lib = dlopen((outDir() + "/" + c.package + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, lib) << dlerror();
        // Held in a variable so that both iterators below come from the same vector.
        std::vector<std::string> journal = map.journal();
        EXPECT_EQ(entered, std::vector<std::string>(journal.begin() + before, journal.end()));
        // The erasing happens only if this drops the last reference to the library, so nothing
        // else in the process may keep it loaded.
        ASSERT_EQ(0, dlclose(lib));
        journal = map.journal();
        EXPECT_EQ(erased, std::vector<std::string>(journal.begin() + before + entered.size(),
                                                   journal.end()));
    }
}

}  // namespace
