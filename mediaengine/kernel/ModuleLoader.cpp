/*
 * Loads modules by name, shares them between callers by counting uses, and ends them at the last
 * unload. A request is first matched against the built-in table, then against the records of
 * modules already loaded, and only then does it open a shared library. Each loaded module has one
 * record, reachable by name and directory for loading and by interface pointer for unloading. Both
 * tables and the counts change only under the module mutex.
 */
#include <dlfcn.h>

#include <cstdio>

#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/kernel/KernelUtilities.h"
#include "mediaengine/kernel/ModuleTable.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/UTF8String.h"

namespace {

// Lengths must stay below these limits, so the longest accepted name has 47 units.
constexpr uint64_t kMaxNameUnits = 48;
constexpr uint64_t kMaxDirectoryUnits = 1024;
constexpr char kPutKernelSymbol[] = "IQXModule_QXModule_PutKernel";

using PutKernelFunction = void (*)(IKernel*);

void NoteNotLoaded(const char* name, const char* reason) {
    fprintf(stderr, "Note: Module %s was not loaded. Execution will continue without it (reason: %s)\n", name, reason);
}

// A module name becomes part of a file name and of symbol names: it may hold
// only letters, digits, '_' and '-', so it can never leave the module
// directory or alter the symbols looked up.
bool IsSafeModuleName(const UTF16String& name) {
    if (name.length == 0) return false;
    for (uint64_t i = 0; i < name.length; ++i) {
        uint16_t c = name.data[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

void* Kernel::LoadModuleByName(const UTF16String& name) {
    UTF16String directory;
    // The first entry with this name supplies the directory. Without one, directory stays null and
    // the library is sought beside the executable.
    for (uint32_t i = 0; i < moduleMap->count; ++i) {
        if (UTF16String::Compare(moduleMap->data[i]->name, name) == 0) {
            directory = moduleMap->data[i]->path;
            break;
        }
    }
    return LoadModule(name, directory);
}

void* Kernel::OpenModuleLibrary(const UTF16String& name, const UTF16String& directory, const char* utf8Name,
                                ModuleLoadFunction* load, ModuleUnloadFunction* unload) {
    // This check has to precede any use of utf8Name, which goes into the path and the symbol names
    // below.
    if (!IsSafeModuleName(name)) {
        NoteNotLoaded(utf8Name, "invalid module name");
        return nullptr;
    }
    UTF16String base;
    if (directory.IsNull()) {
        if (!GetExecutableDirectory(&base)) {
            NoteNotLoaded(utf8Name, "executable directory not found");
            return nullptr;
        }
    } else {
        // Only absolute directories: a relative one would depend on the
        // current directory of the process.
        if (directory.length == 0 || directory.data[0] != '/') {
            NoteNotLoaded(utf8Name, "module directory is not an absolute path");
            return nullptr;
        }
        base = directory;
    }
    UTF8String dir8;
    dir8.InitFromUTF16(base.length, base.data);
    UTF8StringBuilder pathBuilder;
    pathBuilder.InitConcatCString(dir8, "/lib");
    pathBuilder.AppendCString(utf8Name);
    pathBuilder.AppendCString(".so");
    UTF8String path;
    path.InitFromBuilder(pathBuilder);

    // RTLD_NOW makes unresolved functions fail here and not at their first call. RTLD_LOCAL keeps
    // the module's symbols out of the lookups of other libraries; dlsym on the handle still finds
    // them.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        NoteNotLoaded(utf8Name, reason ? reason : "unknown");
        return nullptr;
    }
    // The name is at most 47 ASCII characters by now, so the longer symbol needs 10 + 47 + 13 = 70
    // characters and a terminator.
    char loadSymbol[256], unloadSymbol[256];
    FormatToBuffer(loadSymbol, sizeof loadSymbol, "IQXModule_%s_ModuleLoad", utf8Name);
    FormatToBuffer(unloadSymbol, sizeof unloadSymbol, "IQXModule_%s_ModuleUnload", utf8Name);
    auto put = reinterpret_cast<PutKernelFunction>(dlsym(library, kPutKernelSymbol));
    // Every missing symbol closes the library again, so a non-null result means that all three
    // functions were found.
    if (!put) {
        fprintf(stderr, "Failed to load %s from %s\n", kPutKernelSymbol, path.c_str());
        dlclose(library);
        return nullptr;
    }
    *load = reinterpret_cast<ModuleLoadFunction>(dlsym(library, loadSymbol));
    if (!*load) {
        fprintf(stderr, "Failed to load %s from %s\n", loadSymbol, path.c_str());
        dlclose(library);
        return nullptr;
    }
    *unload = reinterpret_cast<ModuleUnloadFunction>(dlsym(library, unloadSymbol));
    if (!*unload) {
        fprintf(stderr, "Failed to load %s from %s\n", unloadSymbol, utf8Name);
        dlclose(library);
        return nullptr;
    }
    return library;
}

void* Kernel::LoadModule(const UTF16String& name, const UTF16String& directory) {
    // The kernel answers for itself without a record or a count; UnloadModule ignores the same
    // pointer in turn.
    if (name.CompareCString("IKernel") == 0) return static_cast<IKernel*>(this);
    if (UTF16String::BoundedLength(name.data, kMaxNameUnits) >= kMaxNameUnits ||
        UTF16String::BoundedLength(directory.data, kMaxDirectoryUnits) >= kMaxDirectoryUnits)
        return nullptr;

    UTF8String name8;
    name8.InitFromUTF16(name.length, name.data);
    ModuleLoadFunction load = nullptr;
    ModuleUnloadFunction unload = nullptr;
    void* library = nullptr;
    bool fromTable = false;
    // An entry with a null name ends the table. A built-in module wins over a library of the same
    // name, whatever directory was asked for.
    for (StaticModuleEntry* e = staticModules; e && e->name; ++e) {
        if (StrNCompare(e->name, name8.c_str(), 256) == 0) {
            load = e->load;
            unload = e->unload;
            fromTable = true;
            break;
        }
    }
    // A built-in module is stored under no directory, so it is looked up the
    // same way: otherwise each directory asked for would load it anew and the
    // first unload would end it while other callers still use it.
    const UTF16String& key = fromTable ? UTF16String() : directory;

    // The lock stays held while the module's own load function runs. It is recursive, so that
    // function may load further modules on the same thread.
    MutexLocker lock(moduleMutex);
    if (ModuleRecord* existing = modulesByKey->FindByName(name, key)) {
        // Returning null here stops a module that requests itself, directly or through another
        // module, from loading without end.
        if (existing->useCount == 0) return nullptr;  // still inside its own load function
        ++existing->useCount;
        return existing->moduleInterface;
    }

    if (!fromTable) {
        library = OpenModuleLibrary(name, directory, name8.c_str(), &load, &unload);
        if (!library) return nullptr;
    }

    // The record enters the table with count 0 before load runs, so that nested requests can find
    // it.
    auto* record = new ModuleRecord{nullptr, library, unload, 0, name, key};
    modulesByKey->Insert(record);
    if (library) {
        auto put = reinterpret_cast<void (*)(IKernel*)>(dlsym(library, kPutKernelSymbol));
        // The module receives the kernel before its load function runs, so it can already use it
        // there. OpenModuleLibrary has checked that the symbol exists.
        put(this);
    }
    void* iface = load ? load() : nullptr;
    if (!iface) {
        // Only the name table knows the record at this point, so one removal is enough.
        modulesByKey->Remove(record);
        delete record;
        if (library) dlclose(library);
        return nullptr;
    }
    record->moduleInterface = iface;
    if (ModuleRecord* old = modulesByInterface->FindByInterface(iface)) modulesByInterface->Remove(old);
    modulesByInterface->Insert(record);
    // From here on requests share the module: a second load makes the count 2, one unload brings
    // it back to 1, and the next ends the module.
    record->useCount = 1;
    return iface;
}

void Kernel::UnloadModule(void* iface) {
    if (!iface || iface == static_cast<IKernel*>(this)) return;
    MutexLocker lock(moduleMutex);
    ModuleRecord* record = modulesByInterface->FindByInterface(iface);
    if (!record) return;
    if (--record->useCount > 0) return;
    // The unload function is code inside the library, so it must run before dlclose. The record is
    // still in the tables with count 0, so a request for it made from there gets null.
    if (record->unload) record->unload(iface);
    if (record->library) dlclose(record->library);
    // Remove computes the bucket from the record's fields, so both removals must come before the
    // delete.
    modulesByKey->Remove(record);
    modulesByInterface->Remove(record);
    delete record;
}
