/*
 * Copies a focused text field's selection, caret and scroll state into plain values, so nothing
 * remembered here points at the field afterwards.
 */
#include "kestrel/render/displaylist/TextFocusMemory.h"

#include "kestrel/render/SObject.h"
#include "kestrel/text/field/EditText.h"

void TextFocusMemory::Capture(const SObject* focused, const ScriptPlayer* movie)
{
    // Clearing first means a rejected call also drops what an earlier one stored.
    Clear();
    const EditText* field = focused && !focused->destroyed ? focused->TextField() : nullptr;
    if (!field || !movie || field->Movie() != movie)
        return;
    variableName = field->variablePath;
    depth = focused->depth;
    selectionStart = field->selectionStart;
    caretIndex = field->caretIndex;
    scrollH = field->scrollH;
    scrollV = field->scrollV;
    dragSelecting = field->dragSelecting;
}

void TextFocusMemory::Clear()
{
    *this = TextFocusMemory();
}
