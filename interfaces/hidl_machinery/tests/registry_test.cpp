// Registration, lookup, notifications, passthrough loading and the load-time factory entries.

#include <device/test_root.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <hidl/LegacySupport.h>
#include <hidl/ServiceManagement.h>
#include <hidl/Static.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "TestShapes.h"

namespace machinerytest {
namespace {

using ::android::OK;
using ::android::hidl::manager::V1_0::IServiceNotification;

// Drives the process's registry through the static calls of IShapes, IShapesExt and IListener,
// then the two ways code arrives from a shared library: a HIDL_FETCH_ entry that makes an
// implementation, and the factories a package library enters as it loads. No test withdraws what
// it registers, so the tests keep apart by instance name, such as "chain", "later" and "heard".
// Library files are found beside the runtime through outDir and duplicated by copyFile; mapped
// then tells what the process has loaded, and exportedNames what a library file shows to others.
TEST(Registry, AServiceOfThisProcessIsFoundAsItselfUnderEveryDescriptorOfItsChain) {
    sp<TestShapes> impl = new TestShapes();
    ASSERT_EQ(impl->registerAsService("chain"), OK);
    // Comparing raw pointers proves that neither a proxy nor a wrapper stands between: the caller
    // gets the registered object itself.
    EXPECT_EQ(IShapesExt::getService("chain").get(), impl.get());
    // The cast picks the IShapes base of the object, the type this getter returns, so both sides
    // compare the same subobject.
    EXPECT_EQ(IShapes::getService("chain").get(), static_cast<IShapes*>(impl.get()));
    EXPECT_EQ(IShapes::tryGetService(std::string("chain")).get(),
              static_cast<IShapes*>(impl.get()));
    // Registered as a shapes service, it is no listener.
    EXPECT_EQ(IListener::tryGetService("chain"), nullptr);
}

TEST(Registry, TryGetServiceAnswersAtOnceAndGetServiceWaitsForALaterRegistration) {
    EXPECT_EQ(IListener::tryGetService("later"), nullptr);
    sp<TestListener> listener = new TestListener();
    std::thread registrar([&] {
        // The pause gives getService time to start waiting first. Should the registrar win all the
        // same, the lookup simply finds the listener, so timing cannot fail the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(listener->registerAsService("later"), OK);
    });
    sp<IListener> found = IListener::getService("later");
    // The thread uses listener by reference and must be joined before it is destroyed, or the
    // program would terminate.
    registrar.join();
    EXPECT_EQ(found.get(), static_cast<IListener*>(listener.get()));
    // A null name is the empty name.
    EXPECT_EQ(IListener::tryGetService(static_cast<const char*>(nullptr)), nullptr);
}

TEST(Registry, ListenersHearOfRegistrationsBeforeAndAfterTheyAsk) {
    // Keeps each call as one string, so that order, names and the preexisting flag are compared
    // together. A later registration gives "<descriptor>/heard", one already there
    // "<descriptor>/heard (present)".
    struct Notification : IServiceNotification {
        std::vector<std::string> seen;
        Return<void> onRegistration(const hidl_string& fqName, const hidl_string& name,
                                    bool preexisting) override {
            seen.push_back(std::string(fqName) + "/" + std::string(name) +
                           (preexisting ? " (present)" : ""));
            return Void();
        }
    };
    sp<Notification> early = new Notification();
    ASSERT_TRUE(IListener::registerForNotifications("heard", early));
    sp<TestListener> listener = new TestListener();
    ASSERT_EQ(listener->registerAsService("heard"), OK);
    sp<Notification> late = new Notification();
    ASSERT_TRUE(IListener::registerForNotifications("heard", late));
    const std::string fq = IListener::descriptor;
    // Nothing waits here: the check relies on the callbacks having run before registerAsService
    // and registerForNotifications returned. One entry in each vector also rules out a second
    // report of the same registration.
    EXPECT_EQ(early->seen, (std::vector<std::string>{fq + "/heard"}));
    EXPECT_EQ(late->seen, (std::vector<std::string>{fq + "/heard (present)"}));
}

TEST(Registry, PassthroughImplementationsAreLoadedFromTheLibraryDirectory) {
    // Nothing registered: the implementation library is loaded and its object wrapped.
    sp<IShapes> wrapped = IShapes::tryGetService("loaded");
    ASSERT_NE(wrapped, nullptr);
    EXPECT_FALSE(wrapped->isRemote());
    // The call must pass through the wrapper to the library's object and bring its answer back:
    // LOW goes in and HIGH is expected.
    EXPECT_EQ(static_cast<Level>(wrapped->level(Level::LOW)), Level::HIGH);
    // Asked for the stub, the raw implementation comes back.
    sp<IShapes> raw = IShapes::tryGetService("loaded", true);
    ASSERT_NE(raw, nullptr);
    // The dynamic type tells the two apart: the raw object is a TestShapes, while the wrapper is
    // another class that merely implements IShapes.
    EXPECT_EQ(dynamic_cast<TestShapes*>(raw.get()) != nullptr, true);
    EXPECT_EQ(dynamic_cast<TestShapes*>(wrapped.get()), nullptr);

    // The library of IShapes holds an IShapesExt.
    ASSERT_EQ(::android::hardware::registerPassthroughServiceImplementation(
                  IShapes::descriptor, IShapesExt::descriptor, "pt"),
              OK);
    // The first descriptor above chose the library and its fetch entry, the second the interface
    // under which the object is found here.
    sp<IShapesExt> registered = IShapesExt::tryGetService("pt");
    ASSERT_NE(registered, nullptr);
    // Unlike the wrapped object of "loaded", this one comes back as the TestShapes that was
    // registered, without the stub being asked for.
    EXPECT_NE(dynamic_cast<TestShapes*>(registered.get()), nullptr);

    // For this name HIDL_FETCH_IShapes returns null, so there is no object to register and the
    // call must report failure.
    EXPECT_EQ(::android::hardware::registerPassthroughServiceImplementation<IShapes>("missing"),
              EXIT_FAILURE);
    // Here the library does yield an object, but a TestShapes is no IListener, so it must not be
    // registered under that descriptor.
    EXPECT_EQ(::android::hardware::registerPassthroughServiceImplementation(
                  IShapes::descriptor, IListener::descriptor, "mismatch"),
              EXIT_FAILURE);
}

// Asks the dynamic loader which file holds the address of getRawServiceInternal and cuts its path
// at the last slash: /out/lib/x.so gives /out/lib. A path without a slash comes back whole. The
// tests expect the implementation and package libraries in that same directory.
std::string outDir() {
    Dl_info info;
    dladdr(reinterpret_cast<void*>(&::android::hardware::details::getRawServiceInternal), &info);
    std::string path(info.dli_fname);
    return path.substr(0, path.rfind('/'));
}

// Streams the whole file across and reports whether both streams are still good. An empty or
// unopened source counts as failure, because inserting no characters sets the fail bit of out.
// Reading through rdbuf does not set the end-of-file flag of in, so a full copy still leaves it
// good.
bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in.good() && out.good();
}

// Looks for the path as a substring of each line, so a directory matches when any file beneath it
// is mapped. The answer covers the whole process, not just the latest lookup.
bool mapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(path) != std::string::npos) return true;
    }
    return false;
}

// The device's library folders are read beneath its root. A library linked out of it (by its
// host path, by a climb, or through a linked folder) is not there, nor is a FIFO or a folder in
// its place, and none holds the lookup: the implementation comes from the runtime's directory.
// A library in the folder, or linked within the root, is the one loaded.
TEST(Registry, PassthroughLibrariesOfTheDeviceLoadOnlyFromBeneathItsRoot) {
    const std::string impl = "vendor.nuvex.hardware.machinerytest@1.0-impl.so";
    // The folder follows the pointer size of the test itself: 8 bytes give /vendor/lib64/hw/, 4
    // bytes /vendor/lib/hw/.
    const std::string lib = sizeof(void*) == 8 ? "lib64" : "lib";
    const std::string hw = "/vendor/" + lib + "/hw/";
    // Each case puts something at, or above, the path hw + impl and returns whether that worked.
    // An empty loadedFrom does not mean that the lookup fails, only that no device library is
    // expected to be mapped.
    const struct {
        const char* what;
        std::function<bool(device::TestRoot&, const device::HostFolder&)> place;
        std::string loadedFrom;  // the device path of the library loaded, or none
    } cases[] = {
        {"a link by host path",
         [&](auto& root, auto& out) { return root.link(hw + impl, out.targets()[0] + "/" + impl); },
         ""},
        {"a climbing link",
         [&](auto& root, auto& out) { return root.link(hw + impl, out.targets()[1] + "/" + impl); },
         ""},
        {"a linked folder",
         [&](auto& root, auto& out) { return root.link("/vendor/" + lib, out.dir + "/" + lib); },
         ""},
        {"a climbing linked folder",
         [&](auto& root, auto& out) {
             // The link replaces the whole library folder, so hw and the file are reached only
             // through it. The loop below builds the matching tree in out.dir.
             return root.link("/vendor/" + lib, out.targets()[1] + "/" + lib);
         },
         ""},
        {"a FIFO",
         [&](auto& root, auto&) {
             // Opening a FIFO for reading normally blocks until a writer comes, and none does,
             // which is why the lookup below is checked for returning promptly.
             return root.mkdirs(hw) && mkfifo(root.host(hw + impl).c_str(), 0666) == 0;
         },
         ""},
        {"a folder", [&](auto& root, auto&) { return root.mkdirs(hw + impl); }, ""},
        {"the library",
         [&](auto& root, auto&) {
             return root.mkdirs(hw) && copyFile(outDir() + "/" + impl, root.host(hw + impl));
         },
         hw + impl},
        {"a link within the root",
         [&](auto& root, auto&) {
             // The file lies in /vendor/real and only a link stands in the hw folder, so the
             // mapping is expected under the target's path, not the link's.
             return root.mkdirs("/vendor/real") &&
                    copyFile(outDir() + "/" + impl, root.host("/vendor/real/" + impl)) &&
                    root.link(hw + impl, "/vendor/real/" + impl);
         },
         "/vendor/real/" + impl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device::TestRoot root;
        device::HostFolder out(impl);
        std::error_code ec;
        std::filesystem::create_directories(out.dir + "/" + lib + "/hw", ec);
        // Both outside copies are real, loadable libraries. A lookup that followed a link out of
        // the root would therefore succeed and show up in mapped(out.dir), instead of failing
        // unnoticed.
        ASSERT_TRUE(copyFile(outDir() + "/" + impl, out.file()));
        ASSERT_TRUE(copyFile(outDir() + "/" + impl, out.dir + "/" + lib + "/hw/" + impl));
        ASSERT_TRUE(c.place(root, out));
        sp<IShapes> found;
        EXPECT_TRUE(device::returnsPromptly([&] { found = IShapes::tryGetService("device"); },
                                            {root.host(hw + impl)}));
        // Holds for every case: where the device offers nothing usable, the runtime's own
        // directory still supplies the implementation.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(static_cast<Level>(found->level(Level::LOW)), Level::HIGH);
        EXPECT_FALSE(mapped(out.dir));
        if (!c.loadedFrom.empty()) {
            EXPECT_TRUE(mapped(root.host(c.loadedFrom)));
        }
    }
}

TEST(Registry, LoadingEntersFactoriesAndUnloadingErasesThemWhoeverEnteredThem) {
    using ::android::hardware::details::getBnConstructorMap;
    using ::android::hardware::details::getBsConstructorMap;
    const std::string descriptor = "vendor.nuvex.hardware.performance@1.0::IPerformance";
    const std::string lib = outDir() + "/vendor.nuvex.hardware.performance@1.0.so";
    char dir[] = "/tmp/hidl_loadXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The loader must see a different file: opening the same library again would only raise its
    // reference count and run none of its load-time functions.
    const std::string copy = std::string(dir) + "/copy.so";
    ASSERT_TRUE(copyFile(lib, copy));

    // The test needs a clean start: were the package already loaded into the process, its entry
    // would be here before dlopen. The second argument is what get returns for an absent key.
    ASSERT_FALSE(getBnConstructorMap().get(descriptor, nullptr));
    void* first = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(first, nullptr) << dlerror();
    EXPECT_TRUE(getBnConstructorMap().get(descriptor, nullptr));
    EXPECT_TRUE(getBsConstructorMap().get(descriptor, nullptr));
    // A second library with the same descriptor replaces the entries; unloading it erases
    // them although the first library is still loaded.
    void* second = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(second, nullptr) << dlerror();
    EXPECT_EQ(dlclose(second), 0);
    EXPECT_FALSE(getBnConstructorMap().get(descriptor, nullptr));
    EXPECT_FALSE(getBsConstructorMap().get(descriptor, nullptr));
    // The entries are already gone, so this unload erases a missing key, which must do no harm.
    EXPECT_EQ(dlclose(first), 0);
    EXPECT_FALSE(getBnConstructorMap().get(descriptor, nullptr));
    // The file goes first, since rmdir removes only an empty directory.
    unlink(copy.c_str());
    rmdir(dir);
}

// The names a library defines in its dynamic symbol table, read from its file.
std::vector<std::string> exportedNames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Copies one structure out of the image, or returns false where it would run past the end.
    // Comparing the remainder avoids an overflowing sum: in a 100-byte image, offset 60 leaves 40
    // bytes, too few for a 64-byte header. Using memcpy also makes the offset's alignment
    // irrelevant.
    auto at = [&](size_t offset, auto* out) {
        if (offset > image.size() || image.size() - offset < sizeof(*out)) return false;
        memcpy(out, image.data() + offset, sizeof(*out));
        return true;
    };
    std::vector<std::string> names;
    ElfW(Ehdr) header;
    if (!at(0, &header) || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return names;
    for (size_t i = 0; i < header.e_shnum; ++i) {
        ElfW(Shdr) symbols, strings;
        if (!at(header.e_shoff + i * header.e_shentsize, &symbols)) break;
        // An entry size of zero is passed over because the loop below divides by it.
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize == 0) continue;
        // For a dynamic symbol table, sh_link is the section index of the string table that holds
        // its names.
        if (!at(header.e_shoff + symbols.sh_link * header.e_shentsize, &strings)) break;
        for (size_t k = 0; k < symbols.sh_size / symbols.sh_entsize; ++k) {
            ElfW(Sym) sym;
            if (!at(symbols.sh_offset + k * symbols.sh_entsize, &sym)) break;
            // Undefined symbols are imports, not exports, and a name offset outside the string
            // table cannot be read.
            if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strings.sh_size) continue;
            names.emplace_back(image.c_str() + strings.sh_offset + sym.st_name);
        }
    }
    return names;
}

TEST(Registry, APackageLibraryExportsItsInterfaceButNotItsLoadTimeEntries) {
    const std::string path = outDir() + "/vendor.nuvex.hardware.performance@1.0.so";
    const std::string descriptor =
        "_ZN6vendor5nuvex8hardware11performance4V1_012IPerformance10descriptorE";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_NE(dlsym(lib, descriptor.c_str()), nullptr);
    EXPECT_EQ(dlclose(lib), 0);

    const std::vector<std::string> names = exportedNames(path);
    // This also proves that exportedNames read the table: an empty list would pass the search for
    // hidden names below.
    EXPECT_NE(std::find(names.begin(), names.end(), descriptor), names.end());
    // The functions run when the library loads and unloads, the helpers they call and what
    // those instantiate.
    std::string exported;
    for (const std::string& name : names) {
        // Mangled names contain the plain identifiers, so a substring search finds them in any
        // namespace or template instance.
        for (const char* hidden : {"_hidl_static_constructor_", "_hidl_static_destructor_",
                                   "enterFactories", "eraseFactories", "makeStub", "makeWrapper"}) {
            if (name.find(hidden) != std::string::npos) exported += name + "\n";
        }
    }
    // Gathering the names first makes a failure print every exposed one, not just the first.
    EXPECT_EQ(exported, "");
}

}  // namespace
}  // namespace machinerytest
