// The class library as a whole, object by object: which native function each built-in name is
// bound to (by class number and index), the attribute bits every member carries (hidden from
// enumeration, permanent, read-only, and the first movie version that sees it), and the
// members written in script or as constants.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/tests/ScriptCode.h"

namespace classlibrarytable {

using namespace avm1;
using namespace avm1test;

// A run of names bound from `first` on: methods take one index, accessors two. A leading
// version number makes the name visible from that version on. An empty owner is the global
// object.
struct NativeRun {
    // A dotted path such as kestrel.filters.BlurFilter.prototype, which Owner walks one member at
    // a time from the global object. One object may have several runs, since a run covers
    // consecutive indexes of a single class: Date.prototype has one that begins at 0 and another
    // that begins at 128.
    const char* owner;
    int32_t cls;
    // The index of the first name. The others get theirs by counting along the list, so putting a
    // name in or taking one out in the middle moves every later name of the run to another
    // function.
    int32_t first;
    // Names with commas between them and no spaces, since Split trims nothing. Lists that span
    // several literals are joined by the compiler, so the comma at the end of a piece must stay:
    // without it two names would fuse into one and the names after them would each be looked for
    // one index too low.
    const char* names;
};

// Worked example: Date.prototype begins at (103, 0), so getTime, the seventeenth name, is expected
// to be ASnative(103, 16) and setYear, the last, ASnative(103, 20). In the run of
// Object.prototype, 6hasOwnProperty is the member hasOwnProperty at (101, 5) and must carry the
// bit of version 6.
const std::vector<NativeRun> kMethods = {
    {"Object.prototype", 101, 0,
     "6watch,6unwatch,6addProperty,valueOf,toString,6hasOwnProperty,6isPrototypeOf,6isPropertyEnumerable"},
    {"Function.prototype", 101, 10, "6call,6apply"},
    {"Number.prototype", 106, 0, "valueOf,toString"},
    {"Boolean.prototype", 107, 0, "valueOf,toString"},
    {"Date.prototype", 103, 0,
     "getFullYear,getYear,getMonth,getDate,getDay,getHours,getMinutes,getSeconds,getMilliseconds,setFullYear,setMonth,"
     "setDate,setHours,setMinutes,setSeconds,setMilliseconds,getTime,setTime,getTimezoneOffset,toString,setYear"},
    {"Date.prototype", 103, 128,
     "getUTCFullYear,getUTCYear,getUTCMonth,getUTCDate,getUTCDay,getUTCHours,getUTCMinutes,getUTCSeconds,"
     "getUTCMilliseconds,setUTCFullYear,setUTCMonth,setUTCDate,setUTCHours,setUTCMinutes,setUTCSeconds,"
     "setUTCMilliseconds"},
    {"String.prototype", 251, 1,
     "valueOf,toString,toUpperCase,toLowerCase,charAt,charCodeAt,concat,indexOf,lastIndexOf,slice,substring,split,"
     "substr"},
    {"Array.prototype", 252, 1, "push,pop,concat,shift,unshift,slice,join,splice,toString,sort,reverse,sortOn"},
    {"Math", 200, 0, "abs,min,max,sin,cos,atan2,tan,exp,log,sqrt,round,random,floor,ceil,atan,asin,acos,pow"},
    {"Sound.prototype", 500, 0,
     "getPan,getTransform,getVolume,setPan,setTransform,setVolume,stop,attachSound,start,6getDuration,6setDuration,"
     "6getPosition,6setPosition,6loadSound,6getBytesLoaded,6getBytesTotal,9areSoundsInaccessible"},
    {"MovieClip.prototype", 900, 0,
     "attachMovie,swapDepths,localToGlobal,globalToLocal,hitTest,getBounds,getBytesTotal,getBytesLoaded,6attachAudio,"
     "6attachVideo,6getDepth,6setMask,play,stop,nextFrame,prevFrame,gotoAndPlay,gotoAndStop,duplicateMovieClip,"
     "removeMovieClip,startDrag,stopDrag,7getNextHighestDepth,7getInstanceAtDepth,getSWFVersion,8attachBitmap,"
     "8getRect"},
    {"MovieClip.prototype", 901, 0,
     "6createEmptyMovieClip,6beginFill,6beginGradientFill,6moveTo,6lineTo,6curveTo,6lineStyle,6endFill,6clear,"
     "8lineGradientStyle,8beginMeshFill,8beginBitmapFill"},
    {"XMLNode.prototype", 253, 1,
     "cloneNode,removeNode,insertBefore,appendChild,hasChildNodes,toString,getNamespaceForPrefix,"
     "getPrefixForNamespace"},
    {"XML.prototype", 253, 10, "createElement,createTextNode,parseXML"},
    {"LoadVars.prototype", 301, 0, "load,send,sendAndLoad,decode"},
    {"XMLSocket.prototype", 400, 0, "connect,send,close"},
    {"Selection", 600, 0, "getBeginIndex,getEndIndex,getCaretIndex,getFocus,setFocus,setSelection"},
    {"Color.prototype", 700, 0, "setRGB,setTransform,getRGB,getTransform"},
    {"Mouse", 5, 0, "show,hide,setTrailer,setTrailerPosition,setTrailerMode"},
    {"Key", 800, 0, "getAscii,getCode,isDown,isToggled,isAccessible"},
    {"TextField.prototype", 104, 100,
     "6replaceSel,6getTextFormat,6setTextFormat,6removeTextField,6getNewTextFormat,6setNewTextFormat,6getDepth,"
     "7replaceText"},
    {"TextField.StyleSheet.prototype", 113, 100, "7update,7parseCSSInternal,7parseCSSFontFamily,7parseColor"},
    {"Video.prototype", 667, 1, "6attachVideo,6clear"},
    {"Accessibility", 1999, 0, "6isActive,6sendEvent,6updateProperties"},
    {"NetConnection.prototype", 2100, 0, "6connect,6close,6call,6addHeader"},
    {"NetStream.prototype", 2101, 0, "6close,6attachAudio,6attachVideo,6send,6setBufferTime"},
    {"NetStream.prototype", 2101, 343, "10getInfo"},
    {"Camera.prototype", 2102, 0, "6setMode,6setQuality,6setKeyFrameInterval,6setMotionLevel,6setLoopback,6setCursor"},
    {"Microphone.prototype", 2104, 0,
     "6setSilenceLevel,6setRate,6setGain,6setUseEchoSuppression,10setCodec,10setFramesPerPacket,10setEncodeQuality"},
    {"SharedObject.prototype", 2106, 0, "6connect,6send,6flush,6close,6getSize,6setFps,6clear"},
    {"AssetCache", 2401, 206, "6purge,6getDiskUsage"},
    {"kestrel.text.TextRenderer", 2150, 1, "8setAdvancedAntialiasingTable"},
    {"System.security", 12, 0, "allowDomain,7allowInsecureDomain,loadPolicyFile,chooseLocalSwfPath,escapeDomain"},
    {"System.security.PolicyFileResolver.prototype", 15, 0, "resolve"},
    {"System.IME", 13, 0,
     "8getEnabled,8setEnabled,8getConversionMode,8setConversionMode,8setCompositionString,8doConversion"},
    {"LocalConnection.prototype", 2200, 0, "6connect,6send,6close,6domain"},
    {"MovieClipLoader.prototype", 112, 100, "7loadClip,7getProgress,7unloadClip"},
    {"PrintJob.prototype", 111, 100, "7start,7addPage,7send"},
    {"TextSnapshot.prototype", 1067, 1,
     "6getCount,6setSelected,6getSelected,6getText,6getSelectedText,6hitTestTextNearPos,6findText,6setSelectColor,"
     "6getTextRunInfo"},
    {"kestrel.display.BitmapData", 1100, 40, "8loadBitmap"},
    {"kestrel.display.BitmapData.prototype", 1100, 1,
     "8getPixel,8setPixel,8fillRect,8copyPixels,8applyFilter,8scroll,8threshold,8draw,8pixelDissolve,8getPixel32,"
     "8setPixel32,8floodFill,8getColorBoundsRect,8perlinNoise,8colorTransform,8hitTest,8paletteMap,8merge,8noise,"
     "8copyChannel,8clone,8dispose,8generateFilterRect,8compare"},
    {"kestrel.filters.BitmapFilter.prototype", 1112, 1, "8clone"},
    {"kestrel.geom.ColorTransform.prototype", 1105, 1, "8concat"},
    {"kestrel.net.FileReference.prototype", 2204, 0,
     "8browse,8upload,8download,8cancel,8convertToPPT,8deleteConvertedPPT"},
    {"kestrel.net.FileReferenceList.prototype", 2205, 0, "8browse"},
    {"kestrel.external.ExternalInterface", 14, 0,
     "8_initJS,8_objectID,8_addCallback,8_evalJS,8_callOut,8_escapeXML,8_unescapeXML,8_jsQuoteString,"
     "8_useSetReturnValueHack"},
    {"kestrel.automation.StageCapture.prototype", 2700, 0,
     "capture,cancel,getFileNameBase,setFileNameBase,getClipRect,setClipRect,listenForStageCapture,valueOf,toString"},
    {"kestrel.automation.ActionGenerator.prototype", 2800, 0, "generateAction,generateActions,valueOf,toString"},
    {"kestrel.automation.Configuration.prototype", 2900, 0,
     "getTestAutomationConfiguration,getDeviceConfiguration,setDeviceConfiguration,valueOf,toString"},
};

// Each name takes a getter at its index and the setter right after it. From 300 on,
// TextField.prototype has gridFitType at 300 and 301, antiAliasType at 302 and 303, and so on up
// to filters at 308 and 309, the same pair the test of instance properties spells out. Where the
// indexes have a gap a new run is needed, as for MovieClip.prototype at 401 and again at 417.
const std::vector<NativeRun> kAccessors = {
    {"Sound.prototype", 500, 18, "checkPolicyFile"},
    {"MovieClip.prototype", 900, 200, "tabIndex"},
    {"MovieClip.prototype", 900, 300, "_lockroot"},
    {"MovieClip.prototype", 900, 401, "8cacheAsBitmap,8opaqueBackground,8scrollRect"},
    {"MovieClip.prototype", 900, 417, "8filters,8transform"},
    {"MovieClip.prototype", 900, 500, "8blendMode"},
    {"MovieClip.prototype", 900, 502, "8forceSmoothing"},
    {"MovieClip.prototype", 901, 12, "8scale9Grid"},
    {"Button.prototype", 105, 4, "8scale9Grid,8filters,8cacheAsBitmap,8blendMode"},
    {"TextField.prototype", 104, 300, "8gridFitType,8antiAliasType,8thickness,8sharpness,8filters"},
    {"Stage", 666, 1, "scaleMode,align,width,height,showMenu,displayState"},
    {"Stage", 666, 100, "9fullScreenSourceRect,9fullScreenHeight,9fullScreenWidth,10wmodeGPU"},
    {"NetStream.prototype", 2101, 5, "checkPolicyFile"},
    {"NetStream.prototype", 2101, 400, "10maxPauseBufferTime"},
    {"NetStream.prototype", 2101, 450, "10backBufferTime"},
    {"System", 2107, 1, "exactSettings"},
    {"System", 2107, 3, "useCodepage"},
    {"kestrel.text.TextRenderer", 2150, 4, "8maxLevel"},
    {"kestrel.text.TextRenderer", 2150, 10, "8displayMode"},
    {"LocalConnection.prototype", 2200, 4, "10isPerUser"},
    {"kestrel.display.BitmapData.prototype", 1100, 100, "8width,8height,8rectangle,8transparent"},
    {"kestrel.filters.DropShadowFilter.prototype", 1101, 1,
     "8distance,8angle,8color,8alpha,8quality,8inner,8knockout,8blurX,8blurY,8strength,8hideObject"},
    {"kestrel.filters.BlurFilter.prototype", 1102, 1, "8blurX,8blurY,8quality"},
    {"kestrel.filters.GlowFilter.prototype", 1103, 1,
     "8color,8alpha,8quality,8inner,8knockout,8blurX,8blurY,8strength"},
    {"kestrel.filters.BevelFilter.prototype", 1107, 1,
     "8distance,8angle,8highlightColor,8highlightAlpha,8shadowColor,8shadowAlpha,8quality,8strength,8knockout,8blurX,"
     "8blurY,8type"},
    {"kestrel.filters.GradientGlowFilter.prototype", 1108, 1,
     "8distance,8angle,8colors,8alphas,8ratios,8blurX,8blurY,8quality,8strength,8knockout,8type"},
    {"kestrel.filters.ConvolutionFilter.prototype", 1109, 1,
     "8matrixX,8matrixY,8matrix,8divisor,8bias,8preserveAlpha,8clamp,8color,8alpha"},
    {"kestrel.filters.ColorMatrixFilter.prototype", 1110, 1, "8matrix"},
    {"kestrel.filters.DisplacementMapFilter.prototype", 1111, 1,
     "8mapBitmap,8mapPoint,8componentX,8componentY,8scaleX,8scaleY,8mode,8color,8alpha"},
    {"kestrel.geom.ColorTransform.prototype", 1105, 101,
     "8alphaMultiplier,8redMultiplier,8greenMultiplier,8blueMultiplier,8alphaOffset,8redOffset,8greenOffset,"
     "8blueOffset,8rgb"},
    {"kestrel.geom.Transform.prototype", 1106, 101,
     "8matrix,8concatenatedMatrix,8colorTransform,8concatenatedColorTransform,8pixelBounds"},
    {"kestrel.external.ExternalInterface", 14, 100, "8available"},
};

// Read-only properties: a getter of the table (a store does nothing).
const std::vector<NativeRun> kGetters = {
    {"Camera", 2102, 201, "names"},
    {"Microphone", 2104, 201, "names"},
    {"NetConnection.prototype", 2100, 4, "connectedProxyType,usingTLS,protocol"},
    {"NetConnection.prototype", 2100, 9, "nearNonce,farNonce"},
    {"System.security", 12, 5, "sandboxType"},
};

// One member that is the table's function of (class, index).
struct Single {
    // The same kind of dotted path as in NativeRun, with the empty string for the global object.
    const char* owner;
    // Taken as it stands: the test does not strip a version number here. A member of this table is
    // therefore expected to have no version bit of its own, only those its object's entry in
    // kExpectedFlags gives.
    const char* name;
    int32_t cls;
    int32_t index;
};

// Constructors and functions that stand alone or break out of a run. A pair may occur under
// several names: clearTimeout and clearInterval are both (250, 1), and the style sheet's load is
// (301, 0), which is also the load of LoadVars.prototype. The order does not matter, as each row
// carries its own index.
const std::vector<Single> kSingles = {
    {"AsBroadcaster", "broadcastMessage", 101, 12},
    {"", "ASSetPropFlags", 1, 0},
    {"", "ASSetNative", 4, 0},
    {"", "ASSetNativeAccessor", 4, 1},
    {"", "escape", 100, 0},
    {"", "unescape", 100, 1},
    {"", "parseInt", 100, 2},
    {"", "parseFloat", 100, 3},
    {"", "trace", 100, 4},
    {"", "updateAfterEvent", 9, 0},
    {"", "isNaN", 200, 18},
    {"", "isFinite", 200, 19},
    {"", "setInterval", 250, 0},
    {"", "clearTimeout", 250, 1},
    {"", "clearInterval", 250, 1},
    {"", "setTimeout", 250, 2},
    {"", "showRedrawRegions", 1021, 1},
    {"Object", "registerClass", 101, 8},
    {"", "Number", 106, 2},
    {"", "Boolean", 107, 2},
    {"", "Date", 103, 256},
    {"Date", "UTC", 103, 257},
    {"", "String", 251, 0},
    {"String", "fromCharCode", 251, 14},
    {"", "Array", 252, 0},
    {"", "Sound", 500, 17},
    {"MovieClip.prototype", "createTextField", 104, 200},
    {"", "XMLNode", 253, 0},
    {"", "XML", 253, 9},
    {"", "LoadVars", 253, 13},
    {"", "Button", 105, 0},
    {"Button.prototype", "getDepth", 105, 3},
    {"", "TextField", 104, 0},
    {"TextField", "getFontList", 104, 201},
    {"TextField", "StyleSheet", 113, 0},
    {"TextField.StyleSheet.prototype", "load", 301, 0},
    {"", "TextFormat", 110, 0},
    {"", "Video", 667, 0},
    {"System", "showSettings", 2107, 0},
    {"kestrel.text", "TextRenderer", 2150, 0},
    {"System", "setClipboard", 1066, 0},
    {"", "LocalConnection", 2200, 6},
    {"", "MovieClipLoader", 112, 0},
    {"", "PrintJob", 111, 0},
    {"", "TextSnapshot", 1067, 0},
    {"kestrel.display", "BitmapData", 1100, 0},
    {"kestrel.filters", "BitmapFilter", 1112, 0},
    {"kestrel.filters", "DropShadowFilter", 1101, 0},
    {"kestrel.filters", "BlurFilter", 1102, 0},
    {"kestrel.filters", "GlowFilter", 1103, 0},
    {"kestrel.filters", "BevelFilter", 1107, 0},
    {"kestrel.filters", "GradientGlowFilter", 1108, 0},
    {"kestrel.filters", "GradientBevelFilter", 1108, 1000},
    {"kestrel.filters", "ConvolutionFilter", 1109, 0},
    {"kestrel.filters", "ColorMatrixFilter", 1110, 0},
    {"kestrel.filters", "DisplacementMapFilter", 1111, 0},
    {"kestrel.geom", "ColorTransform", 1105, 0},
    {"kestrel.geom", "Transform", 1106, 0},
    {"kestrel.automation", "StageCapture", 2700, 100},
};

// Members written in script (functions), by owner.
struct Members {
    const char* owner;
    // Names with commas between them, as in NativeRun. Whether a version number may lead them
    // depends on the table: it is stripped for kOtherProperties, while kScriptFunctions and
    // kBroadcasters are looked up by the whole text.
    const char* names;
};

// Only the presence of these members, that they hold an object, and their bits are checked, as
// script functions have no class and index to compare. Packages such as kestrel.geom stand in the
// same list because they too are members that hold an object.
const std::vector<Members> kScriptFunctions = {
    {"",
     "MovieClip,XMLSocket,AsBroadcaster,Color,NetConnection,NetStream,Camera,Microphone,SharedObject,"
     "ContextMenuItem,ContextMenu,Error,AsSetupError,AssetCache,RemoteLSOUsage,addRequestHeader,clearRequestHeaders,"
     "EvalError,ReferenceError,SyntaxError,TypeError,URIError"},
    {"AsBroadcaster", "addListener,removeListener,initialize"},
    {"Object.prototype", "toLocaleString"},
    {"MovieClip.prototype", "meth,getURL,unloadMovie,loadVariables,loadMovie,getTextSnapshot"},
    // The document's own loaders, which parse what they load.
    {"XML.prototype", "load,send,sendAndLoad,onLoad,onData,getBytesLoaded,getBytesTotal,addRequestHeader"},
    {"LoadVars.prototype", "getBytesLoaded,getBytesTotal,toString,onLoad,onData,addRequestHeader"},
    {"XMLSocket.prototype", "onData,getTimeout,setTimeout"},
    {"TextField.StyleSheet.prototype",
     "_copy,getStyle,setStyle,clear,getStyleNames,doTransform,transform,parseCSS,parse,onLoad,onData"},
    {"NetStream.prototype", "publish,play,play2,receiveAudio,receiveVideo,pause,seek,onPeerConnect"},
    {"Camera", "get"},
    {"Microphone", "get"},
    {"SharedObject", "getLocal,getRemote,deleteAll,getDiskUsage"},
    {"System", "Product"},
    {"System.Product.prototype", "isRunning,isInstalled,launch,download,validate,installedVersion"},
    {"System.security", "PolicyFileResolver"},
    {"ContextMenuItem.prototype", "copy"},
    {"ContextMenu.prototype", "copy,hideBuiltInItems"},
    {"Error.prototype", "toString"},
    {"RemoteLSOUsage", "getURLPageSupport"},
    {"kestrel.geom", "Rectangle,Point,Matrix"},
    {"kestrel.geom.Rectangle.prototype",
     "clone,setEmpty,isEmpty,inflate,inflatePoint,offset,offsetPoint,contains,containsPoint,containsRectangle,"
     "intersection,intersects,union,equals,toString"},
    {"kestrel.geom.Point", "distance,polar,interpolate"},
    {"kestrel.geom.Point.prototype", "clone,offset,equals,subtract,add,normalize,toString"},
    {"kestrel.geom.Matrix.prototype",
     "concat,invert,createBox,createGradientBox,clone,identity,rotate,translate,scale,deltaTransformPoint,"
     "transformPoint,toString"},
    {"kestrel.geom.ColorTransform.prototype", "toString"},
    {"kestrel.net", "FileReference,FileReferenceList"},
    {"kestrel", "text,display,filters,geom,net,external,automation"},
    {"kestrel.automation", "ActionGenerator,Configuration"},
    {"kestrel.external", "ExternalInterface"},
    {"kestrel.external.ExternalInterface",
     "addCallback,call,_callIn,_arrayToXML,_argumentsToXML,_objectToXML,_toXML,_objectToAS,_arrayToAS,_toAS,"
     "_argumentsToAS,_arrayToJS,_objectToJS,_toJS"},
};

// Properties whose getter and setter are written in script, or are another class's.
const std::vector<Members> kOtherProperties = {
    {"kestrel.geom.Rectangle.prototype", "left,right,top,bottom,topLeft,bottomRight,size"},
    {"kestrel.geom.Point.prototype", "length"},
    {"kestrel.filters.GradientBevelFilter.prototype",
     "8distance,8angle,8colors,8alphas,8ratios,8blurX,8blurY,8quality,8strength,8knockout,8type"},
};

// What trace writes for a member's value.
struct Value {
    const char* owner;
    const char* name;
    // The text without the newline, which the test adds before it compares.
    const char* traced;
};

// Numbers are written with at most fifteen significant digits and no trailing zeros. That is why
// SQRT2, 1.4142135623730951 as a double, is expected as 1.4142135623731: its fifteenth digit
// rounds to 0 and is dropped. Number.MAX_VALUE is not listed, since the test compares it as a
// number.
const std::vector<Value> kValues = {
    {"", "NaN", "NaN"},
    {"", "Infinity", "Infinity"},
    {"Number", "NaN", "NaN"},
    {"Number", "POSITIVE_INFINITY", "Infinity"},
    {"Number", "NEGATIVE_INFINITY", "-Infinity"},
    {"Number", "MIN_VALUE", "4.94065645841247e-324"},
    {"Array", "CASEINSENSITIVE", "1"},
    {"Array", "DESCENDING", "2"},
    {"Array", "UNIQUESORT", "4"},
    {"Array", "RETURNINDEXEDARRAY", "8"},
    {"Array", "NUMERIC", "16"},
    {"Math", "SQRT2", "1.4142135623731"},
    {"Math", "SQRT1_2", "0.707106781186548"},
    {"Math", "PI", "3.14159265358979"},
    {"Math", "LOG2E", "1.44269504088896"},
    {"Math", "LOG10E", "0.434294481903252"},
    {"Math", "LN2", "0.693147180559945"},
    {"Math", "LN10", "2.30258509299405"},
    {"Math", "E", "2.71828182845905"},
    {"MovieClip.prototype", "useHandCursor", "true"},
    {"MovieClip.prototype", "enabled", "true"},
    {"LoadVars.prototype", "contentType", "application/x-www-form-urlencoded"},
    {"Key", "CAPSLOCK", "20"},
    {"Key", "BACKSPACE", "8"},
    {"Key", "DELETEKEY", "46"},
    {"Key", "INSERT", "45"},
    {"Key", "ESCAPE", "27"},
    {"Key", "SHIFT", "16"},
    {"Key", "CONTROL", "17"},
    {"Key", "TAB", "9"},
    {"Key", "END", "35"},
    {"Key", "HOME", "36"},
    {"Key", "PGDN", "34"},
    {"Key", "PGUP", "33"},
    {"Key", "RIGHT", "39"},
    {"Key", "LEFT", "37"},
    {"Key", "DOWN", "40"},
    {"Key", "UP", "38"},
    {"Key", "SPACE", "32"},
    {"Key", "ENTER", "13"},
    {"Key", "ALT", "18"},
    {"Button.prototype", "useHandCursor", "true"},
    {"Button.prototype", "enabled", "true"},
    {"NetConnection.prototype", "proxyType", "none"},
    {"SoundCodec", "SPEEX", "Speex"},
    {"SoundCodec", "NELLYMOSER", "NellyMoser"},
    {"System.IME", "UNKNOWN", "UNKNOWN"},
    {"System.IME", "KOREAN", "KOREAN"},
    {"System.IME", "JAPANESE_KATAKANA_HALF", "JAPANESE_KATAKANA_HALF"},
    {"System.IME", "JAPANESE_KATAKANA_FULL", "JAPANESE_KATAKANA_FULL"},
    {"System.IME", "JAPANESE_HIRAGANA", "JAPANESE_HIRAGANA"},
    {"System.IME", "CHINESE", "CHINESE"},
    {"System.IME", "ALPHANUMERIC_HALF", "ALPHANUMERIC_HALF"},
    {"System.IME", "ALPHANUMERIC_FULL", "ALPHANUMERIC_FULL"},
    {"Error.prototype", "message", "Error"},
    {"Error.prototype", "name", "Error"},
    {"kestrel.display.BitmapData", "RED_CHANNEL", "1"},
    {"kestrel.display.BitmapData", "GREEN_CHANNEL", "2"},
    {"kestrel.display.BitmapData", "BLUE_CHANNEL", "4"},
    {"kestrel.display.BitmapData", "ALPHA_CHANNEL", "8"},
};

// Objects made broadcasters: the members AsBroadcaster.initialize writes (a prototype holds a
// list too, which the own list of each instance hides).
constexpr char kBroadcasterMembers[] = "broadcastMessage,addListener,removeListener,_listeners";
// These rows add to what the other tables say of the same objects. Key, for one, has its methods
// in kMethods and its key codes in kValues, and here the four members that make it a broadcaster.
const std::vector<Members> kBroadcasters = {
    {"Selection", kBroadcasterMembers},
    {"Mouse", kBroadcasterMembers},
    {"Key", kBroadcasterMembers},
    {"TextField.prototype", kBroadcasterMembers},
    {"Stage", kBroadcasterMembers},
    {"System.security.PolicyFileResolver.prototype", kBroadcasterMembers},
    {"System.IME", kBroadcasterMembers},
    {"MovieClipLoader.prototype", kBroadcasterMembers},
    {"kestrel.net.FileReference.prototype", kBroadcasterMembers},
    {"kestrel.net.FileReferenceList.prototype", kBroadcasterMembers},
};
// Passed to ExpectFlags as the bits a member was made with, so the object's own bits are joined to
// it. For Key, whose members carry 7, that gives 7 | 131 = 135; for MovieClipLoader.prototype 1027
// | 131 = 1155; Stage has no entry in kExpectedFlags, so its four members carry plain 131.
constexpr uint16_t kBroadcasterFlags = 131;

// The attribute bits the members of each object carry besides their version's: every
// member of the library the same, but for the ones named.
struct OwnerFlags {
    const char* owner;
    // The bits every member of the object carries unless it is named below. They are joined to the
    // bits of the member's version prefix, so a version need not be repeated here when the name
    // already has its number.
    uint16_t members;
    // Exceptions, whose bits take the place of `members` and are not added to it. Sound.prototype
    // has 7 for its members, but checkPolicyFile is expected to have 3, that is, without the 4
    // that makes the others read-only.
    std::vector<std::pair<const char*, uint16_t>> named;
};

// An object that is not listed adds no bits: the methods of XMLNode.prototype are expected to be
// plain and enumerable for this reason. The numbers are sums of bits, as 7 = 4 + 2 + 1 and 131 =
// 128 + 2 + 1. The movies further down show the effect of some: members of Accessibility, with 6,
// can be enumerated, those of Sound.prototype, with 7, cannot.
const std::vector<OwnerFlags> kExpectedFlags = {
    {"AsBroadcaster", 131, {}},
    {"SharedObject", 0, {{"deleteAll", 1}, {"getDiskUsage", 1}}},
    {"AssetCache", 0, {{"purge", 1}, {"getDiskUsage", 1}}},
    {"RemoteLSOUsage", 0, {{"getURLPageSupport", 1}}},
    {"Object.prototype", 3, {}},
    {"Object", 7, {}},
    {"Function.prototype", 3, {}},
    {"Number", 7, {}},
    {"Number.prototype", 3, {}},
    {"Boolean.prototype", 3, {}},
    {"Date", 7, {}},
    {"Date.prototype", 3, {}},
    {"String", 3, {}},
    {"String.prototype", 3, {}},
    {"Array.prototype", 3, {}},
    {"Math", 7, {}},
    {"Sound.prototype", 7, {{"checkPolicyFile", 3}}},
    {"MovieClip.prototype", 3, {{"getTextSnapshot", 131}}},
    {"LoadVars.prototype", 131, {}},
    {"XMLSocket.prototype", 3, {}},
    {"Selection", 7, {}},
    {"Color.prototype", 7, {}},
    {"Mouse", 7, {}},
    {"Key", 7, {}},
    {"TextField", 131, {{"StyleSheet", 1027}}},
    // its properties of version 8 came after its flags
    {"TextField.prototype",
     131,
     {{"gridFitType", 0}, {"antiAliasType", 0}, {"thickness", 0}, {"sharpness", 0}, {"filters", 0}}},
    {"TextField.StyleSheet.prototype", 1027, {}},
    {"Video.prototype", 3, {}},
    {"Accessibility", 6, {}},
    {"NetConnection.prototype", 3, {}},
    {"NetStream.prototype", 3, {}},
    {"Camera.prototype", 3, {}},
    {"Microphone.prototype", 3, {}},
    {"SharedObject.prototype", 3, {}},
    {"System", 0, {{"exactSettings", 128}}},
    {"System.capabilities", 0, {{"_internal", 7}}},
    {"System.Product.prototype", 3, {}},
    {"", 0, {{"kestrel", 4096}}},
    {"System.IME", 7, {}},
    {"LocalConnection.prototype", 3, {}},
    {"ContextMenuItem.prototype", 1027, {}},
    {"ContextMenu.prototype", 1027, {}},
    {"MovieClipLoader.prototype", 1027, {}},
    {"PrintJob.prototype", 1027, {}},
    {"kestrel.net.FileReference.prototype", 3, {}},
    {"kestrel.net.FileReferenceList.prototype", 3, {}},
    {"kestrel.external.ExternalInterface", 4103, {}},
    {"kestrel.automation.StageCapture.prototype", 3, {}},
};

// The bits that are compared. Others a slot may carry are masked off before the comparison, but
// the expected value is not masked, so a number in the tables above must be made of these bits
// alone or its members could never match.
constexpr uint16_t kCheckedFlags =
    kDontEnum | kDontDelete | kReadOnly | kVersion6 | kVersion7 | kVersion8 | kVersion9 | kVersion10;

// Gives the parts between commas. For "a,b" the parts begin at 0 and 2, and the position then
// becomes 4, past the length of 3, which ends the loop. An empty list gives no parts at all, and
// Owner relies on this to make the empty path the global object.
std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> out;
    size_t at = 0;
    while (!list.empty() && at <= list.size()) {
        // With no comma left, find returns npos, and the minimum turns that into the end of the
        // text, so the last part is cut like the others and the next position lies past the end.
        const size_t comma = std::min(list.find(',', at), list.size());
        out.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

// The version bits of a name's prefix, which is taken off.
uint16_t TakePrefix(std::string* name) {
    static const std::pair<const char*, uint16_t> kPrefixes[] = {
        {"10", kVersion10}, {"6", kVersion6}, {"7", kVersion7}, {"8", kVersion8}, {"9", kVersion9}};
    for (const auto& [prefix, bits] : kPrefixes)
        if (name->rfind(prefix, 0) == 0) {
            name->erase(0, std::string(prefix).size());
            return bits;
        }
    return 0;
}

// The fixture has an interpreter of its own for each test, as the framework builds a new fixture
// every time. What one test writes into the global object, such as the variable probe, is
// therefore not there for the next.
class ClassLibraryTable : public ::testing::Test {
protected:
    // Every traced line is added to out_ with a newline, so a test that wants the text of one
    // trace has to clear out_ first.
    ClassLibraryTable() : in_([this](const std::string& line) { out_ += line + "\n"; }) {}

    // The tests keep the result in a local variable for their whole body and take it before
    // anything else. Called without keeping it, the entry would end with that statement, before
    // the objects are looked at.
    Interpreter::Entry Enter() { return Interpreter::Entry(in_.Heap()); }

    // The owner at a dotted path, whatever version its members need.
    ScriptObject* Owner(const std::string& path) {
        ScriptObject* o = in_.Global();
        for (const std::string& part : Split(Dotted(path))) {
            ScriptVariable* slot = o ? o->FindVariable(in_.Name(part), true) : nullptr;
            o = slot ? slot->value.Get().AsObject() : nullptr;
        }
        return o;
    }
    // Turns the dots into commas so that Split can serve for paths as well as for lists of names.
    static std::string Dotted(std::string path) {
        for (char& c : path)
            if (c == '.') c = ',';
        return path;
    }
    // The slot of a member, null when either the owner or the member is missing. Flags are read
    // from it, which is why accessors go through it too, after their record has been found another
    // way.
    ScriptVariable* Slot(const std::string& owner, const std::string& name) {
        ScriptObject* o = Owner(owner);
        return o ? o->FindVariable(in_.Name(name), true) : nullptr;
    }
    static std::string Where(const std::string& owner, const std::string& name) {
        return owner.empty() ? name : owner + "." + name;
    }

    // The table's functions of the pairs, asked of ASnative in script.
    std::vector<ScriptObject*> TableFunctions(const std::vector<std::pair<int32_t, int32_t>>& pairs) {
        ActionAssembler a;
        // The variable's name goes on the stack first, because the assignment at the end takes the
        // value from the top and then the name beneath it.
        a.Str("probe");
        // The last pair is pushed first. The array takes its elements from the top of the stack,
        // so the result of the first pair has to be the topmost to become element 0. The arguments
        // are pushed backwards for the same reason: the index, then the class, then the count of 2
        // and the function's name.
        for (size_t k = pairs.size(); k-- > 0;)
            a.Int(pairs[k].second).Int(pairs[k].first).Int(2).Str("ASnative").Op(kActionCallFunction);
        a.Int(int32_t(pairs.size())).Op(kActionInitArray).Op(kActionSetVariable);
        // A failed expectation does not leave the function, and a fatal assertion could not be
        // used here, as it needs a function that returns nothing. The loop below then still fills
        // the result, and the tests report each member on its own.
        EXPECT_TRUE(in_.RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 10, nullptr));
        ScriptObject* probe = Owner("probe");
        std::vector<ScriptObject*> out;
        for (size_t k = 0; k < pairs.size(); ++k)
            out.push_back(probe ? in_.GetMemberUtf8(probe, std::to_string(k).c_str()).AsObject() : nullptr);
        return out;
    }

    // Whether `member` is what ASnative gave for `pair` (`fromTable`): the same object, or a
    // function object of the table that carries the same class number and index.
    static bool IsTableFunction(ScriptObject* member, ScriptObject* fromTable, std::pair<int32_t, int32_t> pair) {
        if (!member || !fromTable) return false;
        if (member == fromTable) return true;
        int32_t cls = -1, index = -1, tableCls = -1, tableIndex = -1;
        return natives::NativeFunctionEntry(member, &cls, &index) &&
               natives::NativeFunctionEntry(fromTable, &tableCls, &tableIndex) && cls == pair.first &&
               index == pair.second && tableCls == cls && tableIndex == index;
    }

    // The attribute bits a member should carry: its version's, its object's, and the hidden
    // bit every global gets.
    uint16_t ExpectedFlags(const std::string& owner, const std::string& name, uint16_t made) {
        uint16_t bits = made;
        for (const OwnerFlags& f : kExpectedFlags) {
            if (f.owner != owner) continue;
            uint16_t own = f.members;
            for (const auto& [n, b] : f.named)
                if (n == name) own = b;
            // Bits are only ever added to those given, so a table cannot take away the version a
            // name's prefix stated.
            bits |= own;
        }
        if (owner.empty()) bits |= kDontEnum;
        return bits;
    }

    // Says nothing when the slot is not found, so that a missing member is reported once, by the
    // caller, and not a second time as wrong flags. A mismatch is written with the whole numbers,
    // in the same decimal form as kExpectedFlags.
    void ExpectFlags(const std::string& owner, const std::string& name, uint16_t made) {
        ScriptVariable* slot = Slot(owner, name);
        if (!slot) return;
        const uint16_t got = slot->GetFlags() & kCheckedFlags;
        const uint16_t want = ExpectedFlags(owner, name, made);
        if (got != want) ADD_FAILURE() << Where(owner, name) << " has the flags " << got << ", not " << want;
    }

    Interpreter in_;
    std::string out_;
};

// Collects every expected binding first and asks for all the functions in one script block, then
// compares. `bound` and `pairs` grow together, one entry each per name, and the index k ties a
// name to its pair and to its function in `table`.
TEST_F(ClassLibraryTable, MethodsAreTheTablesFunctions) {
    auto entry = Enter();
    struct Bound {
        std::string owner, name;
        uint16_t prefix;
    };
    std::vector<Bound> bound;
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (const NativeRun& r : kMethods) {
        int32_t index = r.first;
        // Each name is a copy, because TakePrefix cuts the version number off it.
        for (std::string name : Split(r.names)) {
            // An index the library leaves out.
            if (name == "-") {
                ++index;
                continue;
            }
            const uint16_t prefix = TakePrefix(&name);
            bound.push_back({r.owner, name, prefix});
            pairs.push_back({r.cls, index++});
        }
    }
    // These follow the runs in the same two lists, so the loop below treats both kinds alike.
    // Their prefix is 0, as their names carry no version number.
    for (const Single& s : kSingles) {
        bound.push_back({s.owner, s.name, 0});
        pairs.push_back({s.cls, s.index});
    }
    const std::vector<ScriptObject*> table = TableFunctions(pairs);
    for (size_t k = 0; k < bound.size(); ++k) {
        const Bound& b = bound[k];
        ScriptVariable* slot = Slot(b.owner, b.name);
        // A missing member is noted and the loop goes on, so one run of the test lists every
        // binding that is wrong, not just the first.
        if (!slot) {
            ADD_FAILURE() << Where(b.owner, b.name) << " is missing";
            continue;
        }
        EXPECT_TRUE(IsTableFunction(slot->value.Get().AsObject(), table[k], pairs[k]))
            << Where(b.owner, b.name) << " is not ASnative(" << pairs[k].first << ", " << pairs[k].second << ")";
        ExpectFlags(b.owner, b.name, b.prefix);
    }
}

// Works like the test of the methods, but with two pairs for each name: the getter of name k is at
// 2 * k in `pairs` and `table`, its setter at 2 * k + 1. The functions are read from the
// property's record, since reading the member's value would not show which getter produced it.
TEST_F(ClassLibraryTable, AccessorsAreTheTablesPairs) {
    auto entry = Enter();
    struct Bound {
        std::string owner, name;
        uint16_t prefix;
        bool setter;
    };
    std::vector<Bound> bound;
    std::vector<std::pair<int32_t, int32_t>> pairs;
    // Used for both tables of properties; `setter` says whether the second index of each name
    // belongs to it.
    auto add = [&](const std::vector<NativeRun>& runs, bool setter) {
        for (const NativeRun& r : runs) {
            int32_t index = r.first;
            for (std::string name : Split(r.names)) {
                const uint16_t prefix = TakePrefix(&name);
                bound.push_back({r.owner, name, prefix, setter});
                pairs.push_back({r.cls, index});
                // Pushed for read-only properties as well, to keep two entries for each name,
                // which the 2 * k below depends on. For those the second function is fetched but
                // not looked at.
                pairs.push_back({r.cls, index + 1});
                // A read-only property uses up a single index: connectedProxyType is 4, usingTLS 5
                // and protocol 6. With a setter the step is two: scaleMode of Stage is 1 and 2,
                // align 3 and 4.
                index += setter ? 2 : 1;
            }
        }
    };
    add(kAccessors, true);
    add(kGetters, false);
    const std::vector<ScriptObject*> table = TableFunctions(pairs);
    for (size_t k = 0; k < bound.size(); ++k) {
        const Bound& b = bound[k];
        ScriptObject* owner = Owner(b.owner);
        // The record is sought by the name without its version number. A member that exists but is
        // a plain value has no such record and is reported as not being a property.
        ScriptPropertyRecord* r = owner ? owner->FindPropertyRecord(in_.Name(b.name), true) : nullptr;
        if (!r) {
            ADD_FAILURE() << Where(b.owner, b.name) << " is not a property";
            continue;
        }
        EXPECT_TRUE(IsTableFunction(r->getter.Get().AsObject(), table[2 * k], pairs[2 * k]))
            << Where(b.owner, b.name) << " getter is not ASnative(" << pairs[2 * k].first << ", " << pairs[2 * k].second
            << ")";
        // A value scripts cannot change may have no setter.
        if (b.setter && r->setter.Get().IsObject()) {
            EXPECT_TRUE(IsTableFunction(r->setter.Get().AsObject(), table[2 * k + 1], pairs[2 * k + 1]))
                << Where(b.owner, b.name) << " setter is not ASnative(" << pairs[2 * k + 1].first << ", "
                << pairs[2 * k + 1].second << ")";
        }
        ExpectFlags(b.owner, b.name, b.prefix);
    }
}

// Covers what has no pair to compare: script functions, properties defined in script or borrowed
// from another class, the members of broadcasters, and constants. Each part finds the member,
// checks its kind or value, and then its flags.
TEST_F(ClassLibraryTable, ScriptMembersAndConstants) {
    auto entry = Enter();
    for (const Members& m : kScriptFunctions)
        for (const std::string& name : Split(m.names)) {
            ScriptVariable* slot = Slot(m.owner, name);
            if (!slot) {
                ADD_FAILURE() << Where(m.owner, name) << " is missing";
                continue;
            }
            // An object is all that is asked for, not a function, because the list also holds
            // packages such as kestrel.filters.
            EXPECT_TRUE(slot->value.Get().IsObject()) << Where(m.owner, name) << " is not an object";
            ExpectFlags(m.owner, name, 0);
        }
    for (const Members& m : kOtherProperties)
        for (std::string name : Split(m.names)) {
            const uint16_t prefix = TakePrefix(&name);
            ScriptObject* owner = Owner(m.owner);
            ScriptPropertyRecord* r = owner ? owner->FindPropertyRecord(in_.Name(name), true) : nullptr;
            if (!r) {
                ADD_FAILURE() << Where(m.owner, name) << " is not a property";
                continue;
            }
            // Here, unlike in the test of the accessors, a setter is required as well as a getter.
            EXPECT_TRUE(r->getter.Get().IsObject() && r->setter.Get().IsObject()) << Where(m.owner, name);
            ExpectFlags(m.owner, name, prefix);
        }
    // The members are only looked for, not compared with a function. For broadcastMessage of
    // AsBroadcaster itself kSingles names the table's function, (101, 12).
    for (const auto& [owner, names] : kBroadcasters)
        for (const std::string& name : Split(names)) {
            if (!Slot(owner, name)) {
                ADD_FAILURE() << Where(owner, name) << " is missing";
                continue;
            }
            ExpectFlags(owner, name, kBroadcasterFlags);
        }
    if (ScriptVariable* max = Slot("Number", "MAX_VALUE")) {
        // The largest double is compared as a number and must be exact; its traced text would have
        // lost digits.
        EXPECT_EQ(max->value.Get().AsNumber(), std::numeric_limits<double>::max());
    }
    for (const Value& v : kValues) {
        ScriptVariable* slot = Slot(v.owner, v.name);
        if (!slot) {
            ADD_FAILURE() << Where(v.owner, v.name) << " is missing";
            continue;
        }
        // Lines traced for earlier values would otherwise still be there and spoil the comparison
        // with this one line.
        out_.clear();
        in_.Trace(in_.ToUtf8(slot->value.Get()));
        EXPECT_EQ(out_, std::string(v.traced) + "\n") << Where(v.owner, v.name);
        ExpectFlags(v.owner, v.name, 0);
    }
}

// Each object a global names is named so (a function under two names takes the later); the
// native entry points made before the library are there, hidden like every global.
TEST_F(ClassLibraryTable, GlobalsNameTheirObjects) {
    auto entry = Enter();
    ScriptObject* g = in_.Global();
    std::map<ScriptObject*, std::vector<std::string>> names;
    for (uint32_t i = 0; i < g->SlotCount(); ++i)
        if (ScriptVariable* slot = g->Slot(i); !slot->IsHole() && slot->value.Get().IsObject())
            names[slot->value.Get().AsObject()].push_back(slot->Name()->ToUTF8());
    // Keeps the loop below from passing because it had next to nothing to look at.
    ASSERT_GT(names.size(), 40u);
    for (const auto& [o, given] : names) {
        const ScriptAtom name = o->GetName();
        // Fatal, since the next line reads the name as a string.
        ASSERT_TRUE(name.IsString()) << given.back() << " has no name";
        EXPECT_EQ(name.AsString()->ToUTF8(), given.back());
    }
    // The loop above would not notice a global that is absent, so a few are asked for by name
    // here. They must exist as objects and be named after the global that holds them.
    for (const char* name : {"Math", "System", "trace", "Object", "kestrel", "setInterval"}) {
        ScriptVariable* slot = Slot("", name);
        ASSERT_TRUE(slot && slot->value.Get().IsObject()) << name;
        EXPECT_EQ(slot->value.Get().AsObject()->GetName().AsString()->ToUTF8(), name);
    }
    ScriptVariable* console = Slot("", "enableDebugConsole");
    ASSERT_TRUE(console);
    EXPECT_TRUE(console->value.Get().AsObject() && console->value.Get().AsObject()->IsFunction());
    // It was made with no bits of its own and is in no table, so kDontEnum, which every global
    // gets, is the one bit expected.
    ExpectFlags("", "enableDebugConsole", 0);
    // Without the platform's test setting the automation globals are not there.
    EXPECT_FALSE(Slot("", "StageCapture"));
    EXPECT_FALSE(Slot("", "ActionGenerator"));
}

}  // namespace classlibrarytable

namespace classlibrarytable {

// Script that asks the object itself whether the member shows up in enumeration.
// isPropertyEnumerable is a member from version 6 on, so a case that uses this must run as version
// 6 or later.
Code Enumerable(Code on, const char* name) { return Call(on, "isPropertyEnumerable", {S(name)}); }
// Script for deleting a member: the object is pushed, then the name, and the action leaves true or
// false, which a case can trace. The pointer `name` is captured, not the text, so it has to
// outlive the code that is built; the cases pass string literals.
Code Delete(Code on, const char* name) {
    return [=](ActionAssembler& a) {
        on(a);
        a.Str(name).Op(kActionDelete);
    };
}

// What movies see of the attribute bits.
TEST(ClassLibraryFlags, WhatMoviesSeeOfThem) {
    RunCases({
        // Function.prototype's methods came with version 6.
        {"call before 6", 5, Out(TypeOf(Get(Fn({}, Return(I(1))), S("call")))), "undefined\n"},
        {"call from 6", 6, Out(TypeOf(Get(Fn({}, Return(I(1))), S("call")))), "function\n"},
        {"IME before 8", 7, Out(TypeOf(Get(Get(Var("System"), S("IME")), S("getEnabled")))), "undefined\n"},
        {"LoadVars methods before 6", 5, Out(TypeOf(Get(Get(Var("LoadVars"), S("prototype")), S("decode")))),
         "undefined\n"},
        // Math's, Key's and Number's members are read-only.
        {"read-only Math", 8, Seq({Put(Var("Math"), S("abs"), N), Out(Call(Var("Math"), "abs", {I(-2)}))}), "2\n"},
        {"read-only Key codes", 8, Seq({Put(Var("Key"), S("LEFT"), I(1)), Out(Get(Var("Key"), S("LEFT")))}), "37\n"},
        {"read-only Number limits", 8, Seq({Put(Var("Number"), S("NaN"), I(1)), Out(Get(Var("Number"), S("NaN")))}),
         "NaN\n"},
        // Globals are hidden but can be deleted; a prototype's methods stay.
        {"a global deleted", 8, Seq({Out(Delete(Var("_global"), "Math")), Out(TypeOf(Var("Math")))}),
         "true\nundefined\n"},
        {"a method kept", 8,
         Seq({Out(Delete(Get(Var("Array"), S("prototype")), "push")),
              Out(TypeOf(Get(Get(Var("Array"), S("prototype")), S("push"))))}),
         "false\nfunction\n"},
        {"globals hidden", 8, Out(Enumerable(Var("_global"), "Math")), "false\n"},
        // Enumerable where the library hides nothing.
        {"Accessibility", 8, Out(Enumerable(Var("Accessibility"), "isActive")), "true\n"},
        {"XML methods", 8, Out(Enumerable(Get(Var("XMLNode"), S("prototype")), "cloneNode")), "true\n"},
        {"Array constants", 8, Out(Enumerable(Var("Array"), "NUMERIC")), "true\n"},
        {"filter properties", 8,
         Out(Enumerable(Get(Get(Get(Var("kestrel"), S("filters")), S("BlurFilter")), S("prototype")), "blurX")),
         "true\n"},
        {"text field properties of version 8", 8,
         Out(Enumerable(Get(Var("TextField"), S("prototype")), "antiAliasType")), "true\n"},
        {"Sound's policy flag", 8, Out(Enumerable(Get(Var("Sound"), S("prototype")), "checkPolicyFile")), "false\n"},
        {"Sound's methods hidden", 8, Out(Enumerable(Get(Var("Sound"), S("prototype")), "start")), "false\n"},
    });
}

// The global object as the build leaves it.
TEST(ClassLibraryFlags, TheGlobalObject) {
    RunCases({
        {"no member _global", 8, Out(Call(Var("_global"), "hasOwnProperty", {S("_global")})), "false\n"},
        {"NaN and Infinity", 8,
         Seq({Out(TypeOf(Var("NaN"))), Out(Var("NaN")), Out(TypeOf(Var("Infinity"))), Out(Var("Infinity"))}),
         "number\nNaN\nnumber\nInfinity\n"},
        {"Object's class is Function", 8,
         Seq({Out(Op2(Get(Var("Object"), S("constructor")), Var("Function"), kActionStrictEquals)),
              Out(Op2(Get(Var("Object"), S("__proto__")), Get(Var("Function"), S("prototype")), kActionStrictEquals)),
              Out(Op2(Get(Var("Function"), S("constructor")), Var("Function"), kActionStrictEquals))}),
         "true\ntrue\ntrue\n"},
        {"Function from version 6", 5, Out(TypeOf(Var("Function"))), "undefined\n"},
        {"Object and Function are two functions", 8, Out(Op2(Var("Object"), Var("Function"), kActionStrictEquals)),
         "false\n"},
        {"the capabilities' query is gone", 8,
         Out(Call(Get(Var("System"), S("capabilities")), "hasOwnProperty", {S("Query")})), "false\n"},
        {"the packages from version 8", 7, Out(TypeOf(Var("kestrel"))), "undefined\n"},
        {"clearInterval is clearTimeout", 8, Out(Op2(Var("clearInterval"), Var("clearTimeout"), kActionStrictEquals)),
         "true\n"},
        {"Date's valueOf is getTime", 8,
         Out(Op2(Get(Get(Var("Date"), S("prototype")), S("valueOf")),
                 Get(Get(Var("Date"), S("prototype")), S("getTime")), kActionStrictEquals)),
         "true\n"},
        {"NEGATIVE_INFINITY", 8,
         Out(Op2(Get(Var("Number"), S("NEGATIVE_INFINITY")), Op2(I(0), Var("Infinity"), kActionSubtract),
                 kActionStrictEquals)),
         "true\n"},
        // The document's prototype is a node; each filter's prototype a BitmapFilter.
        {"XML's prototype", 8,
         Seq({Out(Op2(Get(Get(Var("XML"), S("prototype")), S("__proto__")), Get(Var("XMLNode"), S("prototype")),
                      kActionStrictEquals)),
              Out(Get(Get(Var("XML"), S("prototype")), S("nodeType")))}),
         "true\n1\n"},
        {"filters' prototypes", 8,
         Out(Op2(
             Get(Get(Get(Get(Var("kestrel"), S("filters")), S("GradientBevelFilter")), S("prototype")), S("__proto__")),
             Get(Get(Get(Var("kestrel"), S("filters")), S("BitmapFilter")), S("prototype")), kActionStrictEquals)),
         "true\n"},
    });
}

}  // namespace classlibrarytable

namespace classlibrarytable {

// The properties classes put on their prototypes as their first instances are made: each
// getter and setter a function of the table with its class and index.
TEST_F(ClassLibraryTable, InstancePropertiesAreTheTablesPairs) {
    auto entry = Enter();
    ActionAssembler a;
    Seq({Do(New("TextField", {})), Do(New("TextFormat", {})), Let("s", New("Sound", {})),
         Do(Call(Var("s"), "loadSound", {S("missing.mp3"), B(false)}))})(a);
    // Fatal, because without the instances the comparisons below would fail one after another for
    // that single reason.
    ASSERT_TRUE(in_.RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 10, nullptr));
    struct Pair {
        const char* owner;
        const char* name;
        // Getter and setter are given separately, as the setter need not be the next index: id3 of
        // Sound.prototype has 32 and 0. A function may serve twice as well: duration uses 9 and
        // 10, the same entries that kMethods binds to getDuration and setDuration.
        int32_t cls, getter, setter;
    };
    const std::vector<Pair> pairs = {
        {"TextField.prototype", "scroll", 104, 1, 2},         {"TextField.prototype", "text", 104, 15, 16},
        {"TextField.prototype", "styleSheet", 104, 59, 60},   {"TextField.prototype", "filters", 104, 308, 309},
        {"TextFormat.prototype", "font", 110, 1, 2},          {"TextFormat.prototype", "tabStops", 110, 29, 30},
        {"TextFormat.prototype", "letterSpacing", 110, 37, 38}, {"Sound.prototype", "duration", 500, 9, 10},
        {"Sound.prototype", "position", 500, 11, 12},         {"Sound.prototype", "id3", 500, 32, 0},
        {"PrintJob.prototype", "paperHeight", 111, 1, 2},     {"PrintJob.prototype", "orientation", 111, 9, 10},
        {"NetStream.prototype", "checkPolicyFile", 2101, 5, 6},
    };
    for (const Pair& p : pairs) {
        ScriptObject* owner = Owner(p.owner);
        ScriptPropertyRecord* r = owner ? owner->FindPropertyRecord(in_.Name(p.name), true) : nullptr;
        if (!r) {
            ADD_FAILURE() << Where(p.owner, p.name) << " is not a property";
            continue;
        }
        int32_t cls = -1, index = -1;
        EXPECT_TRUE(natives::NativeFunctionEntry(r->getter.Get().AsObject(), &cls, &index) && cls == p.cls &&
                    index == p.getter)
            << Where(p.owner, p.name) << " getter is (" << cls << ", " << index << ")";
        EXPECT_TRUE(natives::NativeFunctionEntry(r->setter.Get().AsObject(), &cls, &index) && cls == p.cls &&
                    index == p.setter)
            << Where(p.owner, p.name) << " setter is (" << cls << ", " << index << ")";
    }
}

// What ASnative gives carries the class and index asked for, also for the indexes no name of
// the library is bound to.
TEST_F(ClassLibraryTable, TheTablesFunctionsCarryTheirPairs) {
    auto entry = Enter();
    const std::vector<std::pair<int32_t, int32_t>> pairs = {
        {104, 0},    {104, 45},  {104, 201}, {110, 43},  {111, 102}, {113, 101}, {2100, 200}, {2100, 10},
        {2101, 202}, {2101, 200}, {2101, 451}, {2102, 5}, {2102, 200}, {2104, 201}, {2106, 6}, {2200, 6},
        {2204, 200}, {2205, 0},  {2201, 0},  {2201, 4},   {2150, 4},   {2151, 10}, {300, 7},   {2341, 5},
        {4, 0},      {4, 1}};
    const std::vector<ScriptObject*> table = TableFunctions(pairs);
    for (size_t k = 0; k < pairs.size(); ++k) {
        int32_t cls = -1, index = -1;
        EXPECT_TRUE(natives::NativeFunctionEntry(table[k], &cls, &index) && cls == pairs[k].first &&
                    index == pairs[k].second)
            << "ASnative(" << pairs[k].first << ", " << pairs[k].second << ") is (" << cls << ", " << index << ")";
    }
}

}  // namespace classlibrarytable
