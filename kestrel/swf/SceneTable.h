#pragma once
// The scene and frame-label table of a timeline (DefineSceneAndFrameLabelData): two element
// arrays on the player's collector, which the table holds as a root for as long as its
// timeline keeps it. The table is read-only once made.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/GCElementArray.h"
#include "gc/GCRoot.h"

class SceneTable : public corvex::GCRoot {
public:
    // A name of the table: UTF-8 text in a pointer-free block of the collector, kept alive by
    // the tracing of the entry that holds it.
    class Name {
    public:
        const char* c_str() const { return text_ ? text_ : ""; }
        bool operator==(const char* other) const { return std::strcmp(c_str(), other) == 0; }
        // A copy of `text` into the entry's array `container`.
        void Set(corvex::GC* gc, const void* container, const char* text);
        void Trace(corvex::GC* gc) const { gc->markItem(text_); }
        void Release() { text_ = nullptr; }

    private:
        char* text_ = nullptr;
    };
    struct Scene {
        int32_t frameOffset = 0;
        Name name;
        int32_t frameCount = 0;
        void Trace(corvex::GC* gc) const { name.Trace(gc); }
        void Release() { name.Release(); }
    };
    struct Label {
        int32_t frame = 0;
        Name name;
        void Trace(corvex::GC* gc) const { name.Trace(gc); }
        void Release() { name.Release(); }
    };

    // The entries of one of the table's arrays, read like a vector.
    template <class E>
    class Entries {
    public:
        size_t size() const { return array_ ? array_->Count() : 0; }
        bool empty() const { return size() == 0; }
        const E& operator[](size_t i) const { return (*array_)[uint32_t(i)]; }
        const E* begin() const { return array_ ? array_->Elements() : nullptr; }
        const E* end() const { return begin() + size(); }
        const E& back() const { return (*this)[size() - 1]; }
        const GCElementArray<E>* Array() const { return array_; }

    private:
        friend class SceneTable;
        GCElementArray<E>* array_ = nullptr;
    };

    // An entry read from the tag; `name` is the tag's text.
    struct ReadEntry {
        int32_t frame;
        const char* name;
    };

    // The table of the scenes (each a first frame and a name) and labels read from the tag;
    // each scene lasts up to the next one's first frame, the last up to `frameCount`.
    SceneTable(corvex::GC* gc, const ReadEntry* sceneEntries, uint32_t sceneCount, const ReadEntry* labelEntries,
               uint32_t labelCount, int32_t frameCount);
    SceneTable(const SceneTable&) = delete;
    SceneTable& operator=(const SceneTable&) = delete;

    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    Entries<Scene> scenes;
    Entries<Label> labels;
};
