#pragma once
// An image host for the tests of fields with inline images: it records what the field asks of
// its display list.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "kestrel/text/field/EditText.h"

// Records what the field asks of its display list. Symbols ("box" and "bar") are 40 by 30
// pixels; files get an empty clip and wait.
class RecordingImageHost : public InlineObjectHost {
public:
    struct Shown {
        double x = 0, y = 0;
        int placed = 0;
    };
    bool Load(EditText&, InlineObject& o) override
    {
        const std::string name(o.source.begin(), o.source.end());
        if (!o.isExternal && name != "box" && name != "bar")
            return false;
        clips.push_back(name);
        o.content = &clips.back();
        if (!o.isExternal && !(o.width && o.height)) {
            o.width = 40;
            o.height = 30;
        }
        ++loads[name];
        return true;
    }
    void Place(EditText&, InlineObject& o, double x, double y) override
    {
        Shown& s = shown[*static_cast<std::string*>(o.content)];
        s.x = x;
        s.y = y;
        ++s.placed;
    }
    void Release(EditText&, InlineObject& o) override { released.push_back(*static_cast<std::string*>(o.content)); }
    void Remask(EditText&, InlineObject& o) override { ++remasked[*static_cast<std::string*>(o.content)]; }

    std::deque<std::string> clips;
    std::map<std::string, int> loads;
    std::map<std::string, Shown> shown;
    std::vector<std::string> released;
    std::map<std::string, int> remasked;
};
