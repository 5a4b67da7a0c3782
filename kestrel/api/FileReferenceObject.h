// kestrel.net.FileReference and FileReferenceList: files the user picks in the desktop's
// chooser, read into a byte array (load), written where the user says (save), uploaded as a
// form or downloaded into a chosen file. Choosers and transfers run beside the movie; after
// each frame the object looks at them and dispatches their events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/avm1/FileReferenceLink.h"
#include "kestrel/swf/CountedHandle.h"

namespace corvex {
class ArrayObject;
class ByteArrayObject;
class MethodEnv;
class String;
}  // namespace corvex
class ScriptPlayer;

namespace kestrel_api {

class FileLoadSave;

class FileReferenceObject : public EventDispatcherObject {
public:
    FileReferenceObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~FileReferenceObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // What the object is busy with; one at a time.
    enum Operation { kNone = 0, kDownload = 1, kBrowse = 2, kLoad = 3, kSave = 4 };

    // IllegalOperationError 2041 while any chooser of the player is open.
    static bool browse(corvex::MethodEnv* env, FileReferenceObject* self, corvex::ScriptObject* typeFilter);
    static void cancel(corvex::MethodEnv* env, FileReferenceObject* self);
    // IllegalOperationError 2037 without a file from an open chooser.
    static void load(corvex::MethodEnv* env, FileReferenceObject* self);
    // `bytes` is what save() made of its data; 2041 while a chooser is open.
    static void saveBytes(corvex::MethodEnv* env, FileReferenceObject* self, corvex::ScriptObject* bytes,
                          corvex::String* defaultName);
    static void download(corvex::MethodEnv* env, FileReferenceObject* self, corvex::ScriptObject* request,
                         corvex::String* defaultName);
    static void upload(corvex::MethodEnv* env, FileReferenceObject* self, corvex::ScriptObject* request,
                       corvex::String* fieldName, bool testUpload);
    static corvex::Atom get_name(corvex::MethodEnv* env, FileReferenceObject* self);
    static double get_size(corvex::MethodEnv* env, FileReferenceObject* self);
    static corvex::Atom get_type(corvex::MethodEnv* env, FileReferenceObject* self);
    static corvex::Atom get_extension(corvex::MethodEnv* env, FileReferenceObject* self);
    static corvex::Atom get_creationDate(corvex::MethodEnv* env, FileReferenceObject* self);
    static corvex::Atom get_modificationDate(corvex::MethodEnv* env, FileReferenceObject* self);
    static corvex::ByteArrayObject* get_data(corvex::MethodEnv* env, FileReferenceObject* self);

    // A list's chooser gave this object its file.
    void takeFile(const std::string& path);
    // After a frame: the chooser's answer, the transfer's progress and the load or save; false
    // once nothing is left to watch.
    bool pump();

private:
    // IOError 2037 unless a file was chosen (for reading when `read`).
    void requireFile(corvex::MethodEnv* env) const;
    // A save or download starts: the file an earlier chooser gave is let go.
    void forgetFile();
    // IllegalOperationError 2041 while a chooser of the player is open (for an operation that
    // opens one), 2037 while this object is busy with another operation.
    void refuseWhileBusy(corvex::MethodEnv* env, bool opensChooser) const;
    void startPump();
    void pumpChooser();
    void pumpTransfer();
    void pumpLoadSave();
    void pumpLoad();
    void keep(bool keep);
    // Byte array fields are stored through the collector's barrier.
    void setData(corvex::ByteArrayObject** field, corvex::ByteArrayObject* value);

    std::string m_path, m_name;
    // Bit 0: an open chooser gave the file (it may be read and uploaded); bit 1: a save
    // chooser gave a location.
    uint8_t m_browseFlags = 0;
    Operation m_pending = kNone;
    std::unique_ptr<avm1::FileChooserJob> m_chooser;
    // What the open chooser was opened for, and whether cancel() came while it was open.
    Operation m_chooserFor = kNone;
    bool m_chooserCancelled = false;
    avm1::FileDownloadRequest m_download;
    std::unique_ptr<avm1::FileTransferJob> m_transfer;
    bool m_uploading = false;
    uint64_t m_transferDone = 0;
    // An upload's bytes have been seen going out.
    bool m_sending = false;
    std::string m_requestUrl;
    // The movie whose code asked for the upload or download: its sandbox decides, and it is the
    // one named when the sandbox refuses (cleared when that movie goes).
    void setRequester(ScriptPlayer* movie);
    ScriptPlayer* requester() const { return m_requester ? m_requester->target : nullptr; }
    CountedHandle<ScriptPlayer>* m_requester = nullptr;
    // Its address, kept for the refusal's text.
    std::string m_requesterUrl;
    std::unique_ptr<FileLoadSave> m_loadSave;
    // What save() gave, read piece by piece while the writer runs; its length when the save
    // began, and the bytes handed to the writer so far.
    corvex::ByteArrayObject* m_saveSource = nullptr;
    uint32_t m_saveTotal = 0, m_saveWritten = 0;
    // The address of the content that called save(), which the saved file is marked with.
    std::string m_savingOrigin;
    corvex::ByteArrayObject* m_data = nullptr;
    corvex::ByteArrayObject* m_loading = nullptr;
    bool m_pumping = false;
    bool m_kept = false;
};

using FileReferenceClass = NativeClassOf<FileReferenceObject>;

class FileReferenceListObject : public EventDispatcherObject {
public:
    FileReferenceListObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~FileReferenceListObject() override;
    // IllegalOperationError 2041 while any chooser of the player is open.
    static bool browse(corvex::MethodEnv* env, FileReferenceListObject* self, corvex::ScriptObject* typeFilter);
    // Null until a chooser gave files.
    static corvex::Atom get_fileList(corvex::MethodEnv* env, FileReferenceListObject* self);
    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    bool pump();

private:
    std::unique_ptr<avm1::FileChooserJob> m_chooser;
    corvex::ArrayObject* m_fileList = nullptr;
    bool m_kept = false;
};

using FileReferenceListClass = NativeClassOf<FileReferenceListObject>;

}  // namespace kestrel_api
