/*
 * Finds a HAL module by id: the lookup refuses hidden ids, opens a file beside this library and
 * accepts it only when the record inside carries the same id. Lookups and the test control share
 * one set of hidden ids, guarded by gLock. Hiding an id affects later lookups only; a module
 * already handed out stays loaded.
 */
#include <dlfcn.h>
#include <errno.h>
#include <hardware/hardware.h>
#include <hardware/testing.h>
#include <log/log.h>

#include <mutex>
#include <set>
#include <string>

namespace {

std::mutex gLock;
std::set<std::string>& hidden() {
    static std::set<std::string> ids;
    return ids;
}

// Modules lie beside this library, as the device keeps them beside the platform's libraries.
std::string moduleDirectory() {
    // dladdr names the file that contains hw_get_module, so "/a/b/libx.so" gives "/a/b", while a
    // name without a slash gives ".".
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&hw_get_module), &info) == 0 || info.dli_fname == nullptr) {
        return ".";
    }
    std::string path(info.dli_fname);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

// A module is "<id>.default.so" and stays loaded for the process's life.
extern "C" int hw_get_module(const char* id, const struct hw_module_t** module) {
    if (id == nullptr || module == nullptr) return -EINVAL;
    {
        // The lock covers only the set and is released before dlopen, which may run the module's
        // own initialisers.
        std::lock_guard<std::mutex> lock(gLock);
        if (hidden().count(id) != 0) return -ENOENT;
    }
    std::string file = moduleDirectory() + "/" + id + ".default.so";
    void* dso = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dso == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, "HAL", "load: module=%s\n%s", file.c_str(),
                            dlerror());
        return -ENOENT;
    }
    auto* record = static_cast<hw_module_t*>(dlsym(dso, HAL_MODULE_INFO_SYM_AS_STR));
    if (record == nullptr || record->id == nullptr || std::string(record->id) != id) {
        __android_log_print(ANDROID_LOG_ERROR, "HAL", "load: module %s has no record of its own",
                            file.c_str());
        // Balances the dlopen above, since the caller receives no module; *module is written on
        // success only.
        dlclose(dso);
        return -EINVAL;
    }
    record->dso = dso;
    *module = record;
    return 0;
}

extern "C" void hw_testing_hide_module(const char* id, int hide) {
    std::lock_guard<std::mutex> lock(gLock);
    if (hide) {
        hidden().insert(id);
    } else {
        hidden().erase(id);
    }
}
