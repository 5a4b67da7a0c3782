// The native table as scripts reach it: ASnative(class, index) and ASconstructor(class, index)
// make a new function of the pair's class procedure each time, and ASSetNative /
// ASSetNativeAccessor bind such functions to names. A movie that replaces Math.abs still gets
// the built-in from ASnative(200, 0). The runs below are the class library's bindings, by
// which its members get their attribute bits.
#include <cmath>
#include <string>
#include <string_view>

#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {

namespace {

using namespace natives;

// The class of ASSetNative and ASSetNativeAccessor.
constexpr int32_t kBindingClass = 4;

// One run of method indexes of a class: the names under `base` (a dotted path from the global
// object), from index `first` on. A name with a leading '@' is a getter/setter property and
// takes two indexes, one with a leading '!' a read-only property whose getter takes one; '-'
// leaves an index out. A version number after those marks names a member that movies before
// that version do not see.
struct TableRun {
    // One class number can serve several objects: the runs of class 104 cover TextField, its
    // prototype and MovieClip.prototype.createTextField. In the other direction,
    // MovieClip.prototype draws its members from classes 900, 901 and 104.
    int32_t cls;
    // Indexes count on from here through the names, so moving or inserting a name shifts those
    // after it. In the System run of class 2107, which starts at 0, showSettings is 0,
    // exactSettings takes 1 and 2, and useCodepage 3 and 4.
    int32_t first;
    // Each part of the path is looked up as a member of the object before it, so a prototype has
    // to be spelled out: "Button" would reach the constructor, "Button.prototype" what its
    // instances inherit.
    const char* base;
    // The mark comes before the version digits, as in "@8filters", because TakeRuns takes off one
    // mark and then reads the version. Entries are split at bare commas with no trimming, so a
    // space after a comma would stay in the entry.
    const char* names;
};

// A row makes no function. It only finds a member that a class's installer has already put in
// place, so a new built-in needs its installer as well as its row here. A row whose path or name
// is not found changes nothing. Several rows may share a base, and their names are then gathered
// under the one object.
constexpr TableRun kRuns[] = {
    {1, 0, "", "ASSetPropFlags"},
    {9, 0, "", "updateAfterEvent"},
    {100, 0, "", "escape,unescape,parseInt,parseFloat,trace"},
    {101, 0, "Object.prototype", "6watch,6unwatch,6addProperty,valueOf,toString,6hasOwnProperty,6isPrototypeOf,6isPropertyEnumerable"},
    {101, 8, "Object", "registerClass"},
    {101, 9, "", "Object"},
    {101, 10, "Function.prototype", "6call,6apply"},
    {101, 12, "AsBroadcaster", "broadcastMessage"},
    {105, 0, "", "Button"},
    {105, 3, "Button.prototype", "getDepth"},
    {105, 4, "Button.prototype", "@8scale9Grid,@8filters,@8cacheAsBitmap,@8blendMode"},
    {106, 0, "Number.prototype", "valueOf,toString"},
    {106, 2, "", "Number"},
    {107, 0, "Boolean.prototype", "valueOf,toString"},
    {107, 2, "", "Boolean"},
    {200, 0, "Math", "abs,min,max,sin,cos,atan2,tan,exp,log,sqrt,round,random,floor,ceil,atan,asin,acos,pow"},
    {200, 18, "", "isNaN,isFinite"},
    {251, 0, "", "String"},
    {251, 1, "String.prototype",
     "valueOf,toString,toUpperCase,toLowerCase,charAt,charCodeAt,concat,indexOf,lastIndexOf,slice,substring,split,substr"},
    {251, 14, "String", "fromCharCode"},
    {252, 0, "", "Array"},
    {252, 1, "Array.prototype", "push,pop,concat,shift,unshift,slice,join,splice,toString,sort,reverse,sortOn"},
    {5, 0, "Mouse", "show,hide,setTrailer,setTrailerPosition,setTrailerMode"},
    {600, 0, "Selection", "getBeginIndex,getEndIndex,getCaretIndex,getFocus,setFocus,setSelection"},
    {666, 1, "Stage", "@scaleMode,@align,@width,@height,@showMenu,@displayState"},
    {666, 100, "Stage", "@9fullScreenSourceRect,@9fullScreenHeight,@9fullScreenWidth,@10wmodeGPU"},
    {700, 0, "Color.prototype", "setRGB,setTransform,getRGB,getTransform"},
    {800, 0, "Key", "getAscii,getCode,isDown,isToggled,isAccessible"},
    {900, 0, "MovieClip.prototype",
     "attachMovie,swapDepths,localToGlobal,globalToLocal,hitTest,getBounds,getBytesTotal,getBytesLoaded,6attachAudio,"
     "6attachVideo,6getDepth,6setMask,play,stop,nextFrame,prevFrame,gotoAndPlay,gotoAndStop,duplicateMovieClip,"
     "removeMovieClip,startDrag,stopDrag,7getNextHighestDepth,7getInstanceAtDepth,getSWFVersion,8attachBitmap,8getRect"},
    {900, 200, "MovieClip.prototype", "@tabIndex"},
    {900, 300, "MovieClip.prototype", "@_lockroot"},
    {900, 401, "MovieClip.prototype", "@8cacheAsBitmap,@8opaqueBackground,@8scrollRect"},
    {900, 417, "MovieClip.prototype", "@8filters,@8transform"},
    {900, 500, "MovieClip.prototype", "@8blendMode"},
    {900, 502, "MovieClip.prototype", "@8forceSmoothing"},
    {901, 0, "MovieClip.prototype",
     "6createEmptyMovieClip,6beginFill,6beginGradientFill,6moveTo,6lineTo,6curveTo,6lineStyle,6endFill,6clear,"
     "8lineGradientStyle,8beginMeshFill,8beginBitmapFill,@8scale9Grid"},
    {104, 200, "MovieClip.prototype", "createTextField"},
    {1021, 1, "", "showRedrawRegions"},
    {103, 0, "Date.prototype",
     "getFullYear,getYear,getMonth,getDate,getDay,getHours,getMinutes,getSeconds,getMilliseconds,setFullYear,setMonth,"
     "setDate,setHours,setMinutes,setSeconds,setMilliseconds,getTime,setTime,getTimezoneOffset,toString,setYear"},
    {103, 128, "Date.prototype",
     "getUTCFullYear,getUTCYear,getUTCMonth,getUTCDate,getUTCDay,getUTCHours,getUTCMinutes,getUTCSeconds,"
     "getUTCMilliseconds,setUTCFullYear,setUTCMonth,setUTCDate,setUTCHours,setUTCMinutes,setUTCSeconds,"
     "setUTCMilliseconds"},
    {103, 256, "", "Date"},
    {103, 257, "Date", "UTC"},
    {104, 0, "", "TextField"},
    {104, 100, "TextField.prototype",
     "6replaceSel,6getTextFormat,6setTextFormat,6removeTextField,6getNewTextFormat,6setNewTextFormat,6getDepth,7replaceText"},
    {104, 300, "TextField.prototype", "@8gridFitType,@8antiAliasType,@8thickness,@8sharpness,@8filters"},
    {104, 201, "TextField", "getFontList"},
    {110, 0, "", "TextFormat"},
    {113, 0, "TextField", "StyleSheet"},
    {113, 100, "TextField.StyleSheet.prototype", "7update,7parseCSSInternal,7parseCSSFontFamily,7parseColor"},
    {667, 0, "", "Video"},
    {667, 1, "Video.prototype", "6attachVideo,6clear"},
    {111, 0, "", "PrintJob"},
    {111, 100, "PrintJob.prototype", "7start,7addPage,7send"},
    {112, 0, "", "MovieClipLoader"},
    {112, 100, "MovieClipLoader.prototype", "7loadClip,7getProgress,7unloadClip"},
    {250, 0, "", "setInterval,clearInterval,setTimeout"},
    {253, 0, "", "XMLNode"},
    {253, 1, "XMLNode.prototype",
     "cloneNode,removeNode,insertBefore,appendChild,hasChildNodes,toString,getNamespaceForPrefix,getPrefixForNamespace"},
    {253, 9, "", "XML"},
    {253, 10, "XML.prototype", "createElement,createTextNode,parseXML"},
    {253, 13, "", "LoadVars"},
    {301, 0, "LoadVars.prototype", "load,send,sendAndLoad,decode"},
    {400, 0, "XMLSocket.prototype", "connect,send,close"},
    {500, 0, "Sound.prototype",
     "getPan,getTransform,getVolume,setPan,setTransform,setVolume,stop,attachSound,start,6getDuration,6setDuration,"
     "6getPosition,6setPosition,6loadSound,6getBytesLoaded,6getBytesTotal,9areSoundsInaccessible"},
    {500, 18, "Sound.prototype", "@checkPolicyFile"},
    {500, 17, "", "Sound"},
    {11, 1, "System.capabilities", "@_internal"},
    {12, 0, "System.security", "allowDomain,7allowInsecureDomain,loadPolicyFile,chooseLocalSwfPath,escapeDomain"},
    {12, 5, "System.security", "!sandboxType"},
    {15, 0, "System.security.PolicyFileResolver.prototype", "resolve"},
    {2100, 0, "NetConnection.prototype", "6connect,6close,6call,6addHeader"},
    {2100, 4, "NetConnection.prototype", "!connectedProxyType,!usingTLS,!protocol"},
    {2100, 9, "NetConnection.prototype", "!nearNonce,!farNonce"},
    {2101, 0, "NetStream.prototype", "6close,6attachAudio,6attachVideo,6send,6setBufferTime"},
    {2101, 343, "NetStream.prototype", "10getInfo"},
    {2101, 400, "NetStream.prototype", "@10maxPauseBufferTime"},
    {2101, 450, "NetStream.prototype", "@10backBufferTime"},
    {2102, 0, "Camera.prototype", "6setMode,6setQuality,6setKeyFrameInterval,6setMotionLevel,6setLoopback,6setCursor"},
    {2102, 201, "Camera", "!names"},
    {2104, 0, "Microphone.prototype",
     "6setSilenceLevel,6setRate,6setGain,6setUseEchoSuppression,10setCodec,10setFramesPerPacket,10setEncodeQuality"},
    {2104, 201, "Microphone", "!names"},
    {2106, 0, "SharedObject.prototype", "6connect,6send,6flush,6close,6getSize,6setFps,6clear"},
    {2107, 0, "System", "showSettings,@exactSettings,@useCodepage"},
    {2200, 0, "LocalConnection.prototype", "6connect,6send,6close,6domain,@10isPerUser"},
    {2200, 6, "", "LocalConnection"},
    {2204, 0, "kestrel.net.FileReference.prototype", "8browse,8upload,8download,8cancel,8convertToPPT,8deleteConvertedPPT"},
    {2205, 0, "kestrel.net.FileReferenceList.prototype", "8browse"},
    {14, 0, "kestrel.external.ExternalInterface",
     "8_initJS,8_objectID,8_addCallback,8_evalJS,8_callOut,8_escapeXML,8_unescapeXML,8_jsQuoteString,"
     "8_useSetReturnValueHack"},
    {14, 100, "kestrel.external.ExternalInterface", "@8available"},
    {1066, 0, "System", "setClipboard"},
    {2198, 101, "RemoteLSOUsage", "getURLPageSupport"},
    {2401, 206, "AssetCache", "6purge,6getDiskUsage"},
    {1067, 0, "", "TextSnapshot"},
    {1067, 1, "TextSnapshot.prototype",
     "6getCount,6setSelected,6getSelected,6getText,6getSelectedText,6hitTestTextNearPos,6findText,6setSelectColor,"
     "6getTextRunInfo"},
    {1999, 0, "Accessibility", "6isActive,6sendEvent,6updateProperties"},
    {13, 0, "System.IME", "8getEnabled,8setEnabled,8getConversionMode,8setConversionMode,8setCompositionString,8doConversion"},
    {1100, 0, "kestrel.display", "BitmapData"},
    {1100, 1, "kestrel.display.BitmapData.prototype",
     "8getPixel,8setPixel,8fillRect,8copyPixels,8applyFilter,8scroll,8threshold,8draw,8pixelDissolve,8getPixel32,8setPixel32,"
     "8floodFill,8getColorBoundsRect,8perlinNoise,8colorTransform,8hitTest,8paletteMap,8merge,8noise,8copyChannel,8clone,8dispose,"
     "8generateFilterRect,8compare"},
    {1100, 40, "kestrel.display.BitmapData", "8loadBitmap"},
    {1100, 100, "kestrel.display.BitmapData.prototype", "@8width,@8height,@8rectangle,@8transparent"},
    {1101, 0, "kestrel.filters", "DropShadowFilter"},
    {1101, 1, "kestrel.filters.DropShadowFilter.prototype",
     "@8distance,@8angle,@8color,@8alpha,@8quality,@8inner,@8knockout,@8blurX,@8blurY,@8strength,@8hideObject"},
    {1102, 0, "kestrel.filters", "BlurFilter"},
    {1102, 1, "kestrel.filters.BlurFilter.prototype", "@8blurX,@8blurY,@8quality"},
    {1103, 0, "kestrel.filters", "GlowFilter"},
    {1103, 1, "kestrel.filters.GlowFilter.prototype", "@8color,@8alpha,@8quality,@8inner,@8knockout,@8blurX,@8blurY,@8strength"},
    {1105, 0, "kestrel.geom", "ColorTransform"},
    {1105, 1, "kestrel.geom.ColorTransform.prototype", "8concat"},
    {1105, 101, "kestrel.geom.ColorTransform.prototype",
     "@8alphaMultiplier,@8redMultiplier,@8greenMultiplier,@8blueMultiplier,@8alphaOffset,@8redOffset,@8greenOffset,@8blueOffset,"
     "@8rgb"},
    {1106, 0, "kestrel.geom", "Transform"},
    {1106, 101, "kestrel.geom.Transform.prototype",
     "@8matrix,@8concatenatedMatrix,@8colorTransform,@8concatenatedColorTransform,@8pixelBounds"},
    {1107, 0, "kestrel.filters", "BevelFilter"},
    {1107, 1, "kestrel.filters.BevelFilter.prototype",
     "@8distance,@8angle,@8highlightColor,@8highlightAlpha,@8shadowColor,@8shadowAlpha,@8quality,@8strength,@8knockout,@8blurX,"
     "@8blurY,@8type"},
    {1108, 0, "kestrel.filters", "GradientGlowFilter"},
    {1108, 1, "kestrel.filters.GradientGlowFilter.prototype",
     "@8distance,@8angle,@8colors,@8alphas,@8ratios,@8blurX,@8blurY,@8quality,@8strength,@8knockout,@8type"},
    {1108, 1000, "kestrel.filters", "GradientBevelFilter"},
    {1109, 0, "kestrel.filters", "ConvolutionFilter"},
    {1109, 1, "kestrel.filters.ConvolutionFilter.prototype",
     "@8matrixX,@8matrixY,@8matrix,@8divisor,@8bias,@8preserveAlpha,@8clamp,@8color,@8alpha"},
    {1110, 0, "kestrel.filters", "ColorMatrixFilter"},
    {1110, 1, "kestrel.filters.ColorMatrixFilter.prototype", "@8matrix"},
    {1111, 0, "kestrel.filters", "DisplacementMapFilter"},
    {1111, 1, "kestrel.filters.DisplacementMapFilter.prototype",
     "@8mapBitmap,@8mapPoint,@8componentX,@8componentY,@8scaleX,@8scaleY,@8mode,@8color,@8alpha"},
    {1112, 0, "kestrel.filters", "BitmapFilter"},
    {1112, 1, "kestrel.filters.BitmapFilter.prototype", "8clone"},
    {2700, 100, "kestrel.automation", "StageCapture"},
    {2700, 0, "kestrel.automation.StageCapture.prototype",
     "capture,cancel,getFileNameBase,setFileNameBase,getClipRect,setClipRect,listenForStageCapture,valueOf,toString"},
    {2800, 0, "kestrel.automation.ActionGenerator.prototype", "generateAction,generateActions,valueOf,toString"},
    {2900, 0, "kestrel.automation.Configuration.prototype",
     "getTestAutomationConfiguration,getDeviceConfiguration,setDeviceConfiguration,valueOf,toString"},
};

// The member `name` of `o` as it was installed, whatever the running movie's version hides.
ScriptVariable* OwnSlot(Interpreter& in, ScriptObject* o, std::string_view name) {
    // A null object gives a null slot, so TakeRuns can pass on a base whose path led nowhere and
    // needs no check of its own before touching it.
    return o ? o->FindVariable(in.Name(std::string(name)), true) : nullptr;
}

// Walks the dotted path one part at a time from the global object.
// "TextField.StyleSheet.prototype" takes three lookups, each in the object the last one found. The
// result is null as soon as a part is missing or holds something other than an object.
ScriptObject* TablePath(Interpreter& in, std::string_view path) {
    ScriptObject* o = in.Global();
    // An empty path skips the loop, which leaves the global object itself as the answer.
    while (o && !path.empty()) {
        const size_t dot = path.find('.');
        // With no dot left, substr takes the whole remainder as the last part. The lookup goes
        // through OwnSlot because a part may itself be hidden from older movies, as the global
        // Function is below version 6, and "Function.prototype" must still be reached.
        ScriptVariable* slot = OwnSlot(in, o, path.substr(0, dot));
        o = slot ? slot->value.Get().AsObject() : nullptr;
        // The test for npos is what ends the walk: npos + 1 wraps to 0, so without it substr would
        // return the same last part again and the path would never become empty.
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return o;
}

// Numbers of the two table arguments: toward zero, the low 32 bits (NaN and the infinities 0).
int32_t TableNumber(Interpreter& in, const ScriptAtom& v) {
    const double d = in.ToNumber(v);
    // This comes before any cast, since turning a NaN or an infinity into an integer is undefined
    // in C++.
    if (!std::isfinite(d)) return 0;
    const double t = std::trunc(d);
    // The bounds are -2^63, which an int64 holds, and 2^63, which it does not, hence >= on one
    // side and < on the other. Going through the unsigned types keeps the low 32 bits: 4294967496
    // (2^32 + 200) becomes 200, 3000000000 becomes -1294967296, and -1.9, already cut to -1, stays
    // -1.
    if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) return int32_t(uint32_t(uint64_t(int64_t(t))));
    // Finite values too large for an int64 end here and count as 0, not as their low bits.
    return 0;
}

// The function of (cls, index): a new function of its class's procedure (one that does
// nothing for an index its class lacks), or undefined for a class outside the table. A
// constructor gets a prototype of its own whose constructor it is.
ScriptAtom TableFunction(Interpreter& in, int32_t cls, int32_t index, bool constructor = false) {
    // The class is passed on as unsigned, so -1 asks for class 4294967295, while the index keeps
    // its sign.
    ScriptObject* fn = CreateNativeFunction(in, uint32_t(cls), index, constructor);
    return fn ? ScriptAtom::Object(fn) : ScriptAtom();
}

// Each run's names bound as the library binds them: with no attribute but their version's.
void TakeRuns(Interpreter& in, LibraryMembers* bound) {
    for (const TableRun& run : kRuns) {
        // Found once for the whole run. When it is null, each name below fails its lookup and the
        // run passes without effect.
        ScriptObject* base = TablePath(in, run.base);
        std::string_view names(run.names);
        while (!names.empty()) {
            const size_t comma = names.find(',');
            std::string_view name = names.substr(0, comma);
            // The rest of the list is moved on before the entry is examined, so that the continue
            // for '-' below cannot meet the same entry again. After the last comma-free entry it
            // becomes empty, which ends the loop.
            names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
            if (name == "-") continue;
            // Reading the first character needs an entry that is not empty, so a row must not hold
            // two commas in a row. The mark has to go before VersionPrefix sees the name, or the
            // digits would not be at its front.
            if (name[0] == '@' || name[0] == '!') name.remove_prefix(1);
            std::string bare(name);
            // VersionPrefix takes the digits off the string it is given and returns the matching
            // flags: "8filters" leaves "filters" for the lookup below.
            const uint16_t since = VersionPrefix(&bare);
            // Only a member that is really there is changed and entered in bound, so the list
            // InstallNatives later hands to SetLibraryFlags holds no name without a slot.
            if (ScriptVariable* slot = OwnSlot(in, base, bare)) {
                // The flags the installers gave come off first. Object.registerClass, for one,
                // arrives hidden and read-only from InstallObjectAndFunction and loses both here.
                // Only these three bits are cleared, so a version flag already on the slot stays.
                base->ClearVariableFlags(slot, kDontEnum | kDontDelete | kReadOnly);
                base->SetVariableFlags(slot, since);
                (*bound)[base].push_back(bare);
            }
        }
    }
}

// ASSetNative (object, class, names, first) and ASSetNativeAccessor: each name of the comma
// list gets the function of the next index (accessors a getter and a setter, two indexes).
ScriptAtom BindNames(NativeCall& c, bool accessor) {
    Interpreter& in = c.interp;
    // With fewer than three arguments nothing is converted or bound. The fourth is optional, and
    // without it the indexes start at 0.
    if (c.args.size() < 3) return ScriptAtom();
    const int32_t cls = in.ToInt32(c.args[1]);
    int32_t index = c.args.size() >= 4 ? in.ToInt32(c.args[3]) : 0;
    const std::string names = in.ToUtf8(c.args[2]);
    // A null or undefined target leaves this null, so the loop is skipped and the call has no
    // effect.
    ScriptObject* target = c.args[0].IsNullish() ? nullptr : in.ToObject(c.args[0]);
    size_t i = 0;
    // The comparison is <= so that an entry ending exactly at the end of the string still gets its
    // pass: "a," makes two passes, the second with an empty name. Unlike TakeRuns, this loop does
    // not pass over '-', so each entry uses up its index.
    while (target && i <= names.size()) {
        const size_t comma = names.find(',', i);
        std::string name = names.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
        const uint16_t flags = VersionPrefix(&name);
        if (accessor) {
            // The getter has the even step and the setter the one after it: for "scaleMode,align"
            // from index 1, scaleMode gets 1 and 2, align 3 and 4. The type of binding holds for
            // the whole list, so no '@' is needed to tell properties from methods.
            target->AddProperty(in.Name(name), TableFunction(in, cls, index), TableFunction(in, cls, index + 1), flags);
            index += 2;
        } else {
            // For a class outside the table TableFunction gives undefined, and the name is still
            // set, to that value.
            target->SetMemberByName(name.c_str(), TableFunction(in, cls, index), flags);
            ++index;
        }
        // Leaving here keeps npos away from the next line, where npos + 1 would wrap to 0 and
        // start the list over from its first name.
        if (comma == std::string::npos) break;
        i = comma + 1;
    }
    return ScriptAtom();
}

}  // namespace

namespace natives {

// ASSetNative (0) and ASSetNativeAccessor (1).
ScriptAtom SetNativeNativeProc(NativeCall& c) {
    const int32_t index = MethodIndex(c);
    // The index picks between the two functions in the order InstallNativeTable names them for
    // this class, so that list and this test must change together. Any other index gives
    // undefined.
    return index == 0 || index == 1 ? BindNames(c, index == 1) : ScriptAtom();
}

// Needs the library's objects to be in place already, since TakeRuns can only find what is
// installed. The caller owns bound, which must not be null, and it is added to, not cleared.
void InstallNativeTable(Interpreter& in, LibraryMembers* bound) {
    TakeRuns(in, bound);
    // ASnative (0) and ASconstructor (1), which take exactly the two numbers.
    for (int32_t i = 0; i <= 1; ++i) {
        // A local of this pass that the closure below copies. The function outlives the loop, so
        // capturing i or this by reference would leave it reading a variable that is gone.
        const bool constructor = i == 1;
        in.Global()->SetMemberByName(constructor ? "ASconstructor" : "ASnative",
                                     ScriptAtom::Object(in.NewNative([constructor](NativeCall& c) -> ScriptAtom {
                                         // One argument or three give undefined before either is
                                         // converted to a number.
                                         if (c.args.size() != 2) return ScriptAtom();
                                         return TableFunction(c.interp, TableNumber(c.interp, c.args[0]),
                                                              TableNumber(c.interp, c.args[1]), constructor);
                                     })));
    }
    // Bound after TakeRuns and not named in kRuns, so these two keep the hidden flags given here.
    SetNatives(in, in.Global(), kBindingClass, "ASSetNative,ASSetNativeAccessor", 0, kHidden);
}

}  // namespace natives
}  // namespace avm1
