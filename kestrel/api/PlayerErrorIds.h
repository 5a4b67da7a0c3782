#pragma once
// The player's own error ids with their English texts, ascending. The player's table is
// searched before the machine's, so an id in both takes the text given here.
#include <cstdint>

// X(name, id, text)
#define KESTREL_PLAYER_ERRORS(X) \
    X(kNoSecurityContext, 2000, "No active security context.") \
    X(kTooFewArguments, 2001, "Too few arguments were specified; got %1, %2 expected.") \
    X(kInvalidSocket, 2002, "Operation attempted on invalid socket.") \
    X(kInvalidSocketPort, 2003, "Invalid socket port number specified.") \
    X(kParameterWrongType, 2005, "Parameter %1 is of the incorrect type. Should be type %2.") \
    X(kStyleSheetField, 2009, "This method cannot be used on a text field with a style sheet.") \
    X(kFeatureUnavailable, 2014, "Feature is not available at this time.") \
    X(kInvalidBitmapData, 2015, "Invalid BitmapData.") \
    X(kClassNotDisplayObject, 2022, "Class %1 must inherit from DisplayObject to link to a symbol.") \
    X(kRootClassNotSprite, 2023, "Class %1 must inherit from Sprite to link to the root.") \
    X(kChildOfItself, 2024, "An object cannot be added as a child of itself.") \
    X(kNotAChildOfCaller, 2025, "The supplied DisplayObject must be a child of the caller.") \
    X(kParameterNegative, 2027, "Parameter %1 must be a non-negative number; got %2.") \
    X(kLocalInternetURL, 2028, "Local-with-filesystem SWF file %1 cannot access Internet URL %2.") \
    X(kStreamNotOpened, 2029, "This URLStream object does not have a stream opened.") \
    X(kSocketError, 2031, "Socket Error.") \
    X(kStreamError, 2032, "Stream Error.") \
    X(kUrlNotFound, 2035, "URL Not Found.") \
    X(kLoadNeverCompleted, 2036, "Load Never Completed.") \
    X(kCallOutOfSequence, 2037, "Functions called in incorrect sequence, or earlier call was unsuccessful.") \
    X(kFileIOError, 2038, "File I/O Error.") \
    X(kRemoteProtocol, 2039, "Invalid remote URL protocol. The remote URL protocol must be HTTP or HTTPS.") \
    X(kOneBrowseAtATime, 2041, "Only one file browsing session may be performed at a time.") \
    X(kUnhandledErrorEvent, 2044, "Unhandled %1:.") \
    X(kSandboxCannotAccess, 2047, "Security sandbox violation: %1: %2 cannot access %3.") \
    X(kSandboxCannotLoad, 2048, "Security sandbox violation: %1 cannot load data from %2.") \
    X(kSandboxCannotUpload, 2049, "Security sandbox violation: %1 cannot upload data to %2.") \
    X(kPrintPageNotAdded, 2057, "The page could not be added to the print job.") \
    X(kTimerDelayOutOfRange, 2066, "The Timer delay specified is out of range.") \
    X(kExternalInterfaceUnavailable, 2067, "The ExternalInterface is not available in this container.") \
    X(kInvalidSound, 2068, "Invalid sound.") \
    X(kLoaderMethodMissing, 2069, "The Loader class does not implement this method.") \
    X(kStageOwnerOnly, 2070, "Security sandbox violation: caller %1 cannot access Stage owned by %2.") \
    X(kStageNotImplemented, 2071, "The Stage class does not implement this property or method.") \
    X(kFilterParametersInvalid, 2077, "This filter operation cannot be performed with the specified input parameters.") \
    X(kTimelineNameReadOnly, 2078, "The name property of a Timeline-placed object cannot be modified.") \
    X(kBitmapSymbolOnly, 2079, "Classes derived from Bitmap can only be associated with defineBits characters (bitmaps).") \
    X(kInvalidSoundData, 2084, "The sound data given is invalid.") \
    X(kProhibitedFileName, 2087, "The FileReference.download() file name contains prohibited characters.") \
    X(kDispatchRecursion, 2094, "Event dispatch recursion overflow.") \
    X(kCallbackNotInvoked, 2095, "%1 was unable to invoke callback %2.") \
    X(kHeaderRefused, 2096, "The HTTP request header %1 cannot be set via ActionScript.") \
    X(kNotSwf, 2098, "The loading object is not a .swf file, you cannot request SWF properties from it.") \
    X(kNotSufficientlyLoaded, 2099, "The loading object is not sufficiently loaded to provide this information.") \
    X(kEmptyLoadBytes, 2100, "The ByteArray parameter in Loader.loadBytes() must have length greater than 0.") \
    X(kBadVariablesText, 2101, "The String passed to URLVariables.decode() must be a URL-encoded query string containing name/value pairs.") \
    X(kSceneNotFound, 2108, "Scene %1 was not found.") \
    X(kFrameLabelNotFound, 2109, "Frame label %1 not found in scene %2.") \
    X(kAvm1LoadingRefused, 2111, "The SWF file %1 uses ActionScript 1 or 2, which this player does not load into ActionScript 3 content.") \
    X(kDisallowedApplicationDomain, 2112, "Provided parameter LoaderContext.ApplicationDomain is from a disallowed domain.") \
    X(kDisallowedSecurityDomain, 2113, "Provided parameter LoaderContext.SecurityDomain is from a disallowed domain.") \
    X(kParameterMustBeNull, 2114, "Parameter %1 must be null.") \
    X(kParameterMustBeFalse, 2115, "Parameter %1 must be false.") \
    X(kLoaderInfoMethodMissing, 2118, "The LoaderInfo class does not implement this method.") \
    X(kSandboxApplicationDomain, 2119, "Security sandbox violation: caller %1 cannot access LoaderInfo.applicationDomain owned by %2.") \
    X(kSandboxAllowDomain, 2121, "Security sandbox violation: %1: %2 cannot access %3. This may be worked around by calling Security.allowDomain.") \
    X(kSandboxNeedsPolicy, 2122, "Security sandbox violation: %1: %2 cannot access %3. A policy file is required, but the checkPolicyFile flag was not set when this media was loaded.") \
    X(kSandboxNoPolicy, 2123, "Security sandbox violation: %1: %2 cannot access %3. No policy files granted access.") \
    X(kUnknownFileType, 2124, "Loaded file is an unknown type.") \
    X(kNetConnectionNotConnected, 2126, "NetConnection object must be connected.") \
    X(kSharedObjectFlush, 2130, "Unable to flush SharedObject.") \
    X(kSharedObjectCreate, 2134, "Cannot create SharedObject.") \
    X(kInvalidSwf, 2136, "The SWF file %1 contains invalid data.") \
    X(kRichTextUnreadable, 2138, "Rich text XML could not be parsed.") \
    X(kLocalSandboxesRefused, 2140, "Security sandbox violation: %1 cannot load %2. SWF files of the local-with-filesystem and the local-with-networking sandbox cannot load each other.") \
    X(kLocalSecurityDomain, 2142, "Security sandbox violation: local SWF files cannot use the LoaderContext.securityDomain property. %1 was attempting to load %2.") \
    X(kLocalUntrustedCall, 2146, "Security sandbox violation: %1 cannot call %2. local-untrusted SWFs may not contact the Internet.") \
    X(kLocalResource, 2148, "SWF file %1 cannot access local resource %2. Only local-with-filesystem and trusted local SWF files may access local resources.") \
    X(kChildOfDescendant, 2150, "An object cannot be added as a child to one of it's children (or children's children, etc.).") \
    X(kFullScreenSettingsDialog, 2151, "You cannot enter full screen mode when the settings dialog is visible.") \
    X(kFullScreenNotAllowed, 2152, "Full screen mode is not allowed.") \
    X(kTextLineInvalid, 2160, "The TextLine is INVALID and cannot be used to access the current state of the TextBlock.") \
    X(kTextLayoutFailed, 2161, "An internal error occured while laying out the text.") \
    X(kShaderOutputIncompatible, 2162, "The Shader output type is not compatible for this operation.") \
    X(kShaderInputIncompatible, 2163, "The Shader input type %1 is not compatible for this operation.") \
    X(kShaderInputMissing, 2164, "The Shader input %1 is missing or an unsupported type.") \
    X(kShaderInputShort, 2165, "The Shader input %1 does not have enough data.") \
    X(kShaderInputDimensions, 2166, "The Shader input %1 lacks valid dimensions.") \
    X(kShaderInputCount, 2167, "The Shader does not have the required number of inputs for this operation.") \
    X(kHeadersNotPermitted, 2170, "Security sandbox violation: %1 cannot send HTTP headers to %2.") \
    X(kShaderNoByteCode, 2171, "The Shader object contains no byte code to execute.") \
    X(kShaderJobStarted, 2172, "The ShaderJob is already running or finished.") \
    X(kElementFormatMissing, 2175, "One or more elements of the content of the TextBlock has a null ElementFormat.") \
    X(kNeedsUserInteraction, 2176, "Certain actions, such as those that display a pop-up window, may only be invoked upon user interaction, for example by a mouse click or button press.") \
    X(kShaderInputTooLarge, 2177, "The Shader input %1 is too large.") \
    X(kAvm1ContentMoved, 2180, "It is illegal to move AVM1 content (AS1 or AS2) to a different part of the displayList when it has been loaded into AVM2 (AS3) content.") \
    X(kTextLineNotImplemented, 2181, "The TextLine class does not implement this property or method.") \
    X(kInvalidFieldOfView, 2182, "Invalid fieldOfView value.  The value must be greater than 0 and less than 180.") \
    X(kScaleZero, 2183, "Scale values must not be zero.") \
    X(kElementFormatLocked, 2184, "The ElementFormat is locked and cannot be changed.") \
    X(kFontDescriptionLocked, 2185, "The FontDescription is locked and cannot be changed.") \
    X(kInvalidFocalLength, 2186, "Invalid focalLength %1.") \
    X(kInvalidOrientationStyle, 2187, "Invalid orientation style %1.  Value must be one of 'Orientation3D.EULER_ANGLES', 'Orientation3D.AXIS_ANGLE', or 'Orientation3D.QUATERNION'.") \
    X(kMatrixNotInvertible, 2188, "Invalid raw matrix. Matrix must be invertible.") \
    X(kMatrix3DOwned, 2189, "A Matrix3D can not be assigned to more than one DisplayObject.") \
    X(kAttachmentRefused, 2190, "The attempted load of %1 failed as it had a Content-Disposition of attachment set.") \
    X(kUnpairedSurrogate, 2192, "An unpaired Unicode surrogate was encountered in the input.") \
    X(kParentIsLoader, 2194, "Parameter %1 cannot be a Loader.") \
    X(kParametersNotStrings, 2196, "Parameter %1 must be an Object with only String values.") \
    X(kCodeImportRefused, 3226, "Cannot import a SWF file when LoaderContext.allowCodeImport is false.") \
    X(kOperationFailed, 3699, "Requested Operation failed to complete") \
    X(kNotFullScreen, 3707, "Property can not be set in non full screen mode.") \
    X(kFrameLabelListenerOnly, 3722, "Event.FRAME_LABEL event can only be registered with FrameLabel object.") \
    X(kPrimordialWorkerOnly, 3731, "This feature is available only to the primordial worker.") \
    X(kPrimordialWorkerTerminate, 3732, "The primordial worker cannot be terminated.") \
    X(kChannelSendNotSender, 3733, "Only the sending worker of a message channel may send on it.") \
    X(kChannelReceiveNotReceiver, 3734, "Only the receiving worker of a message channel may receive from it.") \
    X(kSoundTooLong, 3767, "The sound is longer than the player accepts.") \
    X(kStageAsChild, 3783, "A Stage object cannot be added as the child of another object.")

namespace PlayerErrorId {
#define KESTREL_PLAYER_ERROR_ENUMERATOR(name, id, text) name = id,
enum : int32_t { KESTREL_PLAYER_ERRORS(KESTREL_PLAYER_ERROR_ENUMERATOR) };
#undef KESTREL_PLAYER_ERROR_ENUMERATOR
}  // namespace PlayerErrorId
