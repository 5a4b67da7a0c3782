/*
 * Keeps each error's name, number and message in one macro list, so the three cannot drift apart.
 * The list produces nothing by itself: whoever expands it passes a macro taking (name, id, text)
 * and keeps the parts it needs. Here it is expanded once, into integer constants, and the texts
 * are dropped. The list macro stays defined afterwards, so an includer can expand it again to
 * build a table of texts. Placeholders are numbered, not positional: 3620 shows %2 first, then %3,
 * then %1, so arguments must follow the numbers and not the reading order.
 */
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
    X(kCallbackNameHeld, 2059, "Security sandbox violation: %1 may not take over the callback name that %2 registered.") \
    X(kTimerDelayOutOfRange, 2066, "The Timer delay specified is out of range.") \
    X(kExternalInterfaceUnavailable, 2067, "The ExternalInterface is not available in this container.") \
    X(kInvalidSound, 2068, "Invalid sound.") \
    X(kLoaderMethodMissing, 2069, "The Loader class does not implement this method.") \
    X(kStageOwnerOnly, 2070, "Security sandbox violation: caller %1 cannot access Stage owned by %2.") \
    X(kStageNotImplemented, 2071, "The Stage class does not implement this property or method.") \
    X(kFilterParametersInvalid, 2077, "This filter operation cannot be performed with the specified input parameters.") \
    X(kTimelineNameReadOnly, 2078, "The name property of a Timeline-placed object cannot be modified.") \
    X(kBitmapSymbolOnly, 2079, "Classes derived from Bitmap can only be associated with defineBits characters (bitmaps).") \
    X(kLocalConnectionConnectFailed, 2082, "The LocalConnection cannot listen on that name: this object listens already, or another one holds the name.") \
    X(kLocalConnectionNotConnected, 2083, "The LocalConnection does not listen on any name, so there is nothing to close.") \
    X(kInvalidSoundData, 2084, "The sound data given is invalid.") \
    X(kLocalConnectionNameRefused, 2086, "The LocalConnection name or method %1 is not one that can be used.") \
    X(kProhibitedFileName, 2087, "The FileReference.download() file name contains prohibited characters.") \
    X(kDispatchRecursion, 2094, "Event dispatch recursion overflow.") \
    X(kCallbackNotInvoked, 2095, "%1 was unable to invoke callback %2.") \
    X(kHeaderRefused, 2096, "The HTTP request header %1 cannot be set via ActionScript.") \
    X(kLocalConnectionMessageTooLong, 2097, "The LocalConnection message is larger than the shared message area holds.") \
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
    X(kImportAcrossScriptLanguages, 2125, "Security sandbox violation: %1 cannot import symbols from %2. ActionScript 3 movies and ActionScript 1 or 2 movies do not share symbols.") \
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
    X(kNetStreamInvalid, 2154, "The NetStream Object is invalid. This may be due to a failed NetConnection.") \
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
    X(kLoaderCallThrew, 2195, "Error thrown as Loader called %1.") \
    X(kParametersNotStrings, 2196, "Parameter %1 must be an Object with only String values.") \
    X(kCodeImportRefused, 3226, "Cannot import a SWF file when LoaderContext.allowCodeImport is false.") \
    X(kNoValidProgram, 3600, "Draw refused: no program is bound to the context.") \
    X(kNoValidIndexBuffer, 3601, "Draw refused: the index buffer is not usable.") \
    X(kDrawParametersInvalid, 3602, "Draw refused: %1 triangles from index %2 are not a valid range.") \
    X(kNotEnoughIndices, 3603, "Draw refused: %1 triangles from index %2 need more indices than the buffer's %3.") \
    X(kSamplerBindsRenderTarget, 3604, "Draw refused: the texture of sampler %1 is also the render target.") \
    X(kSamplerBindsInvalidTexture, 3605, "Draw refused: the texture of sampler %1 is not usable.") \
    X(kSamplerFormatMismatch, 3606, "Draw refused: the texture of sampler %1 has another format than the sampler states.") \
    X(kStreamNotUsed, 3607, "Draw refused: vertex stream %1 is bound but the vertex program never reads it.") \
    X(kStreamInvalid, 3608, "Stream %1 is invalid.") \
    X(kStreamTooFewVertices, 3609, "Draw refused: vertex stream %1 holds too few vertices.") \
    X(kStreamOffsetOutOfBounds, 3610, "Draw refused: the offset of vertex stream %1 lies past its vertices.") \
    X(kStreamNotSet, 3611, "Draw refused: the vertex program reads stream %1, which nothing is bound to.") \
    X(kProgramNotLittleEndian, 3612, "Programs must be in little endian format.") \
    X(kAgalProgramTooShort, 3615, "AGAL validation failed: Program size below minimum length for %1 program.") \
    X(kAgalWrongMagic, 3616, "AGAL validation failed: Not an AGAL program. Wrong magic byte for %1 program.") \
    X(kAgalBadVersion, 3617, "AGAL validation failed: Bad AGAL version for %1 program. Current version is %2.") \
    X(kAgalBadTypeIdentifier, 3618, "AGAL validation failed: Bad AGAL program type identifier for %1 program.") \
    X(kAgalBadShaderType, 3619, "AGAL validation failed: Shader type must be either fragment or vertex for %1 program.") \
    X(kAgalOpcodeOutOfRange, 3620, "AGAL validation failed: Invalid opcode, value out of range: %2 at token %3 of %1 program.") \
    X(kAgalOpcodeNotImplemented, 3621, "AGAL validation failed: Invalid opcode, %2 is not implemented in this version at token %3 of %1 program.") \
    X(kAgalFragmentOnlyOpcode, 3622, "AGAL validation failed: Opcode %2 only allowed in fragment programs at token %3 of %1 program.") \
    X(kAgalNestingUnderflow, 3623, "AGAL validation failed: Block nesting underflow - EIF without opening IF condition. At token %3 of %1 program.") \
    X(kAgalNestingOverflow, 3624, "AGAL validation failed: Block nesting overflow. Too many nested IF blocks. At token %3 of %1 program.") \
    X(kAgalBothConstants, 3625, "AGAL validation failed: Bad AGAL source operands. Both are constants (this must be precomputed) at token %2 of %1 program.") \
    X(kAgalBothIndirect, 3626, "AGAL validation failed: Opcode %2, both operands are indirect reads at token %3 of %1 program.") \
    X(kAgalDestinationNotZero, 3627, "AGAL validation failed: Opcode %2 destination operand must be all zero at token %3 of %1 program.") \
    X(kAgalDestinationMustMaskW, 3628, "AGAL validation failed: The destination operand for the %2 instruction must mask w (use .xyz or less) at token %3 of %1 program.") \
    X(kAgalTooManyTokens, 3629, "AGAL validation failed: Too many tokens (%2) for %1 program.") \
    X(kAgalFragmentNotFragment, 3630, "Fragment shader type is not fragment.") \
    X(kAgalVertexNotVertex, 3631, "Vertex shader type is not vertex.") \
    X(kAgalVaryingNotWritten, 3632, "AGAL linkage: Varying %1 is read in the fragment shader but not written to by the vertex shader.") \
    X(kAgalVaryingPartlyWritten, 3633, "AGAL linkage: Varying %1 is only partially written to. Must write all four components.") \
    X(kAgalFragmentOutputPartial, 3634, "AGAL linkage: Fragment output needs to write to all components.") \
    X(kAgalVertexOutputPartial, 3635, "AGAL linkage: Vertex output needs to write to all components.") \
    X(kAgalUnusedOperandNotZero, 3636, "AGAL validation failed: Unused operand is not set to zero for %2 at token %3 of %1 program.") \
    X(kAgalSamplerInVertexProgram, 3637, "AGAL validation failed: Sampler registers only allowed in fragment programs for %2 at token %3 of %1 program.") \
    X(kAgalSamplerNotSecondTexOperand, 3638, "AGAL validation failed: Sampler register only allowed as second operand in texture instructions for %2 at token %3 of %1 program.") \
    X(kAgalIndirectInFragment, 3639, "AGAL validation failed: Indirect addressing only allowed in vertex programs for %2 at token %3 of %1 program.") \
    X(kAgalIndirectNotConstant, 3640, "AGAL validation failed: Indirect addressing only allowed into constant registers for %2 at token %3 of %1 program.") \
    X(kAgalIndirectNotAllowed, 3641, "AGAL validation failed: Indirect addressing not allowed for this operand in this instruction for %2 at token %3 of %1 program.") \
    X(kAgalIndirectSourceType, 3642, "AGAL validation failed: Indirect source type must be attribute, constant or temporary for %2 at token %3 of %1 program.") \
    X(kAgalIndirectFieldsNotZero, 3643, "AGAL validation failed: Indirect addressing fields must be zero for direct addressing for %2 at token %3 of %1 program.") \
    X(kAgalVaryingReadInVertex, 3644, "AGAL validation failed: Varying registers can only be read in fragment programs for %2 at token %3 of %1 program.") \
    X(kAgalAttributeReadInFragment, 3645, "AGAL validation failed: Attribute registers can only be read in vertex programs for %2 at token %3 of %1 program.") \
    X(kAgalOutputRead, 3646, "AGAL validation failed: Can not read from output register for %2 at token %3 of %1 program.") \
    X(kAgalTemporaryNotWritten, 3647, "AGAL validation failed: Temporary register read without being written to for %2 at token %3 of %1 program.") \
    X(kAgalTemporaryComponentNotWritten, 3648, "AGAL validation failed: Temporary register component read without being written to for %2 at token %3 of %1 program.") \
    X(kAgalSamplerWritten, 3649, "AGAL validation failed: Sampler registers can not be written to for %2 at token %3 of %1 program.") \
    X(kAgalVaryingWrittenInFragment, 3650, "AGAL validation failed: Varying registers can only be written in vertex programs for %2 at token %3 of %1 program.") \
    X(kAgalAttributeWritten, 3651, "AGAL validation failed: Attribute registers can not be written to for %2 at token %3 of %1 program.") \
    X(kAgalConstantWritten, 3652, "AGAL validation failed: Constant registers can not be written to for %2 at token %3 of %1 program.") \
    X(kAgalWriteMaskZero, 3653, "AGAL validation failed: Destination writemask is zero for %2 at token %3 of %1 program.") \
    X(kAgalReservedBitsSet, 3654, "AGAL validation failed: Reserve bits should be zero for %2 at token %3 of %1 program.") \
    X(kAgalUnknownRegisterType, 3655, "AGAL validation failed: Unknown register type for %2 at token %3 of %1 program.") \
    X(kAgalSamplerIndexOutOfBounds, 3656, "AGAL validation failed: Sampler register index out of bounds for %2 at token %3 of %1 program.") \
    X(kAgalVaryingIndexOutOfBounds, 3657, "AGAL validation failed: Varying register index out of bounds for %2 at token %3 of %1 program.") \
    X(kAgalAttributeIndexOutOfBounds, 3658, "AGAL validation failed: Attribute register index out of bounds for %2 at token %3 of %1 program.") \
    X(kAgalConstantIndexOutOfBounds, 3659, "AGAL validation failed: Constant register index out of bounds for %2 at token %3 of %1 program.") \
    X(kAgalOutputIndexOutOfBounds, 3660, "AGAL validation failed: Output register index out of bounds for %2 at token %3 of %1 program.") \
    X(kAgalTemporaryIndexOutOfBounds, 3661, "AGAL validation failed: Temporary register index out of bounds for %2 at token %3 of %1 program.") \
    X(kAgalCubeSamplerWrap, 3662, "AGAL validation failed: Cube map samplers must set wrapping to clamp mode for %2 at token %3 of %1 program.") \
    X(kSamplerWithoutTexture, 3663, "Sampler %1 names a texture made by another context.") \
    X(kAgalUnknownSamplerDimension, 3664, "AGAL validation failed: Unknown sampler dimension %4 for %2 at token %3 of %1 program.") \
    X(kAgalUnknownSamplerFilter, 3665, "AGAL validation failed: Unknown filter mode in sampler: %4 for %2 at token %3 of %1 program.") \
    X(kAgalUnknownSamplerMipmap, 3666, "AGAL validation failed: Unknown mipmap mode in sampler: %4 for %2 at token %3 of %1 program.") \
    X(kAgalUnknownSamplerWrap, 3667, "AGAL validation failed: Unknown wrapping mode in sampler: %4 for %2 at token %3 of %1 program.") \
    X(kAgalUnknownSamplerFlag, 3668, "AGAL validation failed: Unknown special flag used in sampler: %4 for %2 at token %3 of %1 program.") \
    X(kBadInputSize, 3669, "Bad input size.") \
    X(kBufferTooBig, 3670, "The buffer asked for is larger than the context allows.") \
    X(kBufferZeroSize, 3671, "A buffer needs at least one element.") \
    X(kBufferCreationFailed, 3672, "Buffer creation failed. Internal error.") \
    X(kCubeSideOutOfRange, 3673, "Cube side must be [0..5].") \
    X(kMipLevelTooLarge, 3674, "Miplevel too large.") \
    X(kTextureFormatMismatch, 3675, "Texture format mismatch.") \
    X(kTextureDecodingFailed, 3677, "Texture decoding failed. Internal error.") \
    X(kTextureNotSquare, 3678, "Texture needs to be square.") \
    X(kTextureSizeMismatch, 3679, "Texture size does not match.") \
    X(kTextureSizeZero, 3681, "A texture needs a width and a height above zero.") \
    X(kTextureNotPowerOfTwo, 3682, "This texture's sides must be powers of two.") \
    X(kTextureTooLarge, 3683, "The texture is larger than the greatest side of %1 by %1.") \
    X(kTextureCreationFailed, 3684, "Texture creation failed. Internal error.") \
    X(kCouldNotCreateRenderer, 3685, "Could not create renderer.") \
    X(kContext3DListenerMissing, 3688, "You must add an event listener for the context3DCreate event before requesting a new Context3D.") \
    X(kAgalMatrixSwizzle, 3689, "You can not swizzle second operand for %2 at token %3 of %1 program.") \
    X(kTooManyDrawCalls, 3690, "The frame holds more draws than a present allows.") \
    X(kResourceLimitExceeded, 3691, "The context has no room left for another resource of this kind.") \
    X(kBuffersNotCleared, 3692, "Each frame must clear its buffers before it draws.") \
    X(kAgalSamplerRequired, 3693, "AGAL validation failed: Sampler register must be used for second operand in texture instructions for %2 at token %3 of %1 program.") \
    X(kObjectDisposed, 3694, "The object was disposed by an earlier call of dispose() on it.") \
    X(kSamplerPropertiesDiffer, 3695, "Samplers %1 and %2 bind one texture with different sampling states.") \
    X(kAgalSamplerRedefined, 3696, "AGAL validation failed: Second use of sampler register needs to specify the exact same properties. At token %3 of %1 program.") \
    X(kSamplerNotUsed, 3697, "Sampler %1 binds a texture the fragment program never samples.") \
    X(kOperationFailed, 3699, "Requested Operation failed to complete") \
    X(kIncompleteTexture, 3700, "A sampler binds a texture whose levels are not all uploaded (with mipmapping every level is needed).") \
    X(kAgalOutputColorMask, 3701, "The output color register can not use a write mask. All components must be written.") \
    X(kContext3DNotAvailable, 3702, "Context3D not available.") \
    X(kAgalScalarSwizzle, 3703, "AGAL validation failed: Source swizzle must be scalar (one of: xxxx, yyyy, zzzz, wwww) for %2 at token %3 of %1 program.") \
    X(kCubeTextureTooLarge, 3705, "The cube texture is larger than the greatest side of 1024 by 1024.") \
    X(kScissorOutsideTarget, 3706, "The scissor rectangle does not meet the render target.") \
    X(kNotFullScreen, 3707, "Property can not be set in non full screen mode.") \
    X(kDepthAndStencilMismatch, 3709, "The back buffer's depth and stencil choice must match the one the application asked for at start.") \
    X(kStage3DOperationFailed, 3710, "The Stage3D operation could not be completed.") \
    X(kStreamingLevelsTooMany, 3711, "A texture cannot stream more levels than it has.") \
    X(kStreamingTextureAsTarget, 3712, "A texture still streaming its levels cannot be drawn into.") \
    X(kStreamingTextureIncomplete, 3713, "Sampler %1 binds a streaming texture that lacks levels while mipmapping is off.") \
    X(kNativeTooManyInstructions, 3715, "Too many instructions used in native shader. Detected %3 but can only support %2 for %1 program.") \
    X(kNativeTooManyAluInstructions, 3716, "Too many ALU instructions in native shader. Detected %3 but can only support %2 for %1 program.") \
    X(kNativeTooManyTextureInstructions, 3717, "Too many texture instructions in native shader. Detected %3 but can only support %2 for %1 program.") \
    X(kNativeTooManyConstants, 3718, "Too many constants used in native shader. Detected %3 but can only support %2 for %1 program.") \
    X(kNativeTooManyTemporaries, 3719, "Too many temporary registers used in native shader. Detected %3 but can only support %2 for %1 program.") \
    X(kNativeTooManyVaryings, 3720, "Too many varying registers used in native shader. Detected %3 but can only support %2 for %1 program.") \
    X(kNativeTooManyIndirectReads, 3721, "Too many indirect texture reads in native shader. Detected %3 but can only support %2 for %1 program.") \
    X(kFrameLabelListenerOnly, 3722, "Event.FRAME_LABEL event can only be registered with FrameLabel object.") \
    X(kMultipleTargetsNeedStandard, 3724, "More than one render target needs the standard profile.") \
    X(kAgalVersionNotInProfile, 3725, "The requested AGAL version (%2) is not valid under the Context3D profile. For example AGAL version 2 requires standard profile.") \
    X(kAgalOpcodeNeedsVersion2, 3726, "AGAL validation failed: Opcode %2 requires AGAL version to be at least 2, at token %3 of %1 program.") \
    X(kSecondTargetWithoutFirst, 3728, "A render target at an output above 0 needs one at output 0.") \
    X(kRenderTargetsDiffer, 3729, "Render targets drawn together must agree in size, format, depth and stencil, and anti-aliasing.") \
    X(kRenderTargetTwice, 3730, "One texture surface is bound at two render target outputs.") \
    X(kPrimordialWorkerOnly, 3731, "This feature is available only to the primordial worker.") \
    X(kPrimordialWorkerTerminate, 3732, "The primordial worker cannot be terminated.") \
    X(kChannelSendNotSender, 3733, "Only the sending worker of a message channel may send on it.") \
    X(kChannelReceiveNotReceiver, 3734, "Only the receiving worker of a message channel may receive from it.") \
    X(kSharedByteArray, 3735, "This API cannot accept shared ByteArrays.") \
    X(kAgalOpenConditional, 3739, "AGAL validation failed: Open conditional block at end of %1 program.") \
    X(kAgalTexInConditional, 3741, "AGAL validation failed: TEX instructions in an if block can not use computed texture coordinates. Either use interpolated texture coordinates or use the TED instruction instead. At token %3 of %1 program.") \
    X(kAgalDerivativeInConditional, 3742, "AGAL validation failed: DDX and DDY opcodes are not allowed inside conditional blocks. At token %3 of %1 program.") \
    X(kAgalColorOutputRewritten, 3744, "AGAL validation failed: Color output written to multiple times. At token %3 of %1 program.") \
    X(kCompressedTextureTooSmall, 3745, "A compressed texture needs at least one block on each side.") \
    X(kTextureNotRenderable, 3746, "Textures of this format cannot be drawn into.") \
    X(kAgalEmptyBranch, 3748, "AGAL validation failed: Empty conditional branch in AGAL of %1 program.") \
    X(kAgalDepthOutputIndexOutOfBounds, 3749, "AGAL validation failed: Depth output register index out of bounds for %2 at token %3 of %1 program.") \
    X(kAgalDepthOutputInVertex, 3750, "AGAL validation failed: Depth output register is only available in fragment programs.") \
    X(kAgalOutputInConditional, 3751, "AGAL validation failed: Output registers can not be written inside conditionals.") \
    X(kAgalBrokenElseChain, 3752, "AGAL validation failed: Broken else chain.") \
    X(kSamplerWrapNotClamp, 3753, "This texture can only be sampled with clamped wrapping.") \
    X(kSamplerDimensionMismatch, 3754, "The sampler's dimension differs from the texture's.") \
    X(kRectangleTextureMipmaps, 3755, "Rectangle textures are sampled without mipmaps or level-of-detail bias.") \
    X(kAgalDepthOutputMask, 3756, "AGAL validation failed: Depth output must set only x as a write mask. At token %3 of %1 program.") \
    X(kAgalVersionMismatch, 3757, "AGAL validation failed: Vertex and fragment program need to have the same version.") \
    X(kAgalConstantCondition, 3758, "AGAL validation failed: Conditional source are exactly the same, condition is constant. At token %3 of %1 program.") \
    X(kFormatNeedsProfile, 3759, "This texture format needs another Context3D profile.") \
    X(kRectangleFormatNotRenderable, 3762, "Rectangle textures cannot have this format.") \
    X(kSamplerFormatClassMismatch, 3763, "Sampler %1 states a format of another kind than its texture's.") \
    X(kRectangleTextureNeedsBaseline, 3765, "Rectangle textures need the baseline profile or a later one.") \
    X(kRectangleTextureTooLarge, 3766, "The rectangle texture is larger than the greatest side of %1 by %1.") \
    X(kSoundTooLong, 3767, "The sound is longer than the player accepts.") \
    X(kColorOutputOutOfRange, 3770, "Colour outputs are numbered 0 to 3.") \
    X(kTextureSurfaceNotZero, 3771, "A Texture has one surface, numbered 0.") \
    X(kCubeSurfaceOutOfRange, 3772, "A CubeTexture's surfaces are numbered 0 to 5.") \
    X(kRectangleSurfaceNotZero, 3773, "A RectangleTexture has one surface, numbered 0.") \
    X(kColorOutputNotWritten, 3774, "The colour outputs the fragment program writes differ from the render targets bound.") \
    X(kAgalNonConsecutiveOutputs, 3775, "AGAL validation failed: Non-consecutive slots are not allowed.") \
    X(kDepthOutputWithoutDepth, 3776, "The fragment program writes depth into a render target without a depth and stencil buffer.") \
    X(kRenderTextureNotReady, 3777, "A render target texture is drawn from before it was cleared, drawn into or wholly uploaded.") \
    X(kVideoTextureMipmaps, 3778, "Video textures are sampled without mipmaps or level-of-detail bias.") \
    X(kMultipleTargetsNeedStandardNew, 3779, "Drawing into several render targets needs the standard profile.") \
    X(kBackBufferWidthOutOfRange, 3780, "The back buffer's width must lie between %1 and %2.") \
    X(kBackBufferHeightOutOfRange, 3781, "The back buffer's height must lie between %1 and %2.") \
    X(kRectangleTextureNeedsBaselineNew, 3782, "Rectangle textures are not offered by the baselineConstrained profile.") \
    X(kStageAsChild, 3783, "A Stage object cannot be added as the child of another object.")

namespace PlayerErrorId {
// Turns one list entry into one enumerator and discards its text: X(kInvalidSocket, 2002, ...)
// becomes "kInvalidSocket = 2002,". The explicit value is essential because the ids have gaps:
// after 2003 the next entry is 2005, and plain counting would give it 2004 and shift those that
// follow. The comma belongs to the macro since the list has no separators of its own, and C++
// accepts the one left after the last entry. The macro has to exist when the enum below expands
// the list, and is undefined right after so that its name does not reach includers.
#define KESTREL_PLAYER_ERROR_ENUMERATOR(name, id, text) name = id,
// The enum is unnamed and unscoped, so its values convert to int32_t without a cast, and the
// surrounding namespace supplies the qualifier: PlayerErrorId::kStreamError is 2032. The fixed
// underlying type keeps their size the same on every compiler. Two entries with the same name fail
// to compile here, but two with the same id are accepted silently, and so is an entry out of
// ascending order. When adding an error, check by hand that its id is unused and put it in its
// numeric place; removing one breaks the build of code that still uses its name.
enum : int32_t { KESTREL_PLAYER_ERRORS(KESTREL_PLAYER_ERROR_ENUMERATOR) };
#undef KESTREL_PLAYER_ERROR_ENUMERATOR
}  // namespace PlayerErrorId
