// The back-end core: budgets, ids, the back buffer, the sampler refresh, present
// bookkeeping, deferred releases, the worker's ring and the draw checks with their ids.
#include <gtest/gtest.h>

#include <thread>

#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/TelemetryConfig.h"
#include "kestrel/debugger/telemetry/tests/TelemetryTestSession.h"
#include "kestrel/api/TextureBlockCompressor.h"
#include "kestrel/stage3d/NullContext3DBackend.h"
#include "kestrel/stage3d/PixelConversion.h"
#include "kestrel/stage3d/tests/AgalAssembler.h"
#include "kestrel/stage3d/tests/MemoryContext3DBackend.h"
#include "kestrel/api/tests/support/BootedPlayerCore.h"

using namespace kestrel_stage3d;
using namespace stage3dtest;
using MachineTest = kestrel_api_test::BootedPlayerCore;

namespace {

// Makes a program in the given back end and uploads both bytecodes, printing the sink's message
// when the upload is refused. The check is an EXPECT because an ASSERT cannot be used in a
// function that returns a value, so a refused program is still returned. The caller holds the
// creator's reference and must release it.
MemoryProgram* UploadedProgram(MemoryContext3DBackend& b, const agaltest::Program& vertex,
                               const agaltest::Program& fragment)
{
    auto* p = static_cast<MemoryProgram*>(b.CreateProgram());
    AgalErrorSink sink(nullptr, true);
    EXPECT_TRUE(p->Upload(vertex.bytes.data(), vertex.bytes.size(), fragment.bytes.data(), fragment.bytes.size(), &sink))
        << sink.Message();
    return p;
}

}  // namespace

// Checks the bookkeeping that needs no device: ids are handed out in sequence, a reservation is
// tested against a count and a byte budget for its kind, and back buffer sizes are held to limits.
TEST(Context3DBackend, IdsBudgetsAndSizes)
{
    NullContext3DBackend b(false, kProfileBaseline);
    EXPECT_EQ(b.NextResourceId(), 1u);
    // Ids skip 0 and 0xFFFFFFFF when they wrap.
    for (uint32_t i = 2; i < 100; ++i)
        b.NextResourceId();
    // The first call gave id 1 and the loop took 2 to 99, so the texture must get 100: creating a
    // resource uses up exactly one id.
    Context3DTexture* t = b.CreateTexture(4, 4, 1, false, 0);
    EXPECT_EQ(t->id(), 100u);
    t->Release();
    EXPECT_EQ(b.LiveResourceCount(), 0u);

    EXPECT_TRUE(b.ReserveResource(kKindVideoTexture, 1));
    // With a count limit of 1 the second reservation is refused although its 10 bytes are few.
    // Giving the first one back keeps the count and the bytes paired.
    b.countLimits[kKindIndexBuffer] = 1;
    EXPECT_TRUE(b.ReserveResource(kKindIndexBuffer, 10));
    EXPECT_FALSE(b.ReserveResource(kKindIndexBuffer, 10));
    b.ReleaseResourceBudget(kKindIndexBuffer, 10);
    // One byte more than 16 MiB is refused for programs, and the refusal must leave the byte count
    // untouched, or failed creations would slowly eat the budget.
    EXPECT_FALSE(b.ReserveResource(kKindProgram, (16u << 20) + 1));
    EXPECT_EQ(b.bytesInUse[kKindProgram], 0u);
    // A claimed size near 2^64 must not wrap the sum below the limit.
    ASSERT_TRUE(b.ReserveResource(kKindVertexBuffer, 64));
    // The claimed size is 2^64 - 33. Added to the 64 bytes already held it would wrap to 31, which
    // looks well within the budget, so the check must not rely on the plain sum.
    EXPECT_FALSE(b.ReserveResource(kKindVertexBuffer, ~uint64_t(0) - 32));
    EXPECT_EQ(b.bytesInUse[kKindVertexBuffer], 64u);

    // The last argument changes the price of a pixel: with true it is 4 bytes, with false 6, half
    // as much again.
    EXPECT_EQ(Context3DBackend::ComputeTextureBytes(256, 256, 1, true), 256u * 256 * 4);
    EXPECT_EQ(Context3DBackend::ComputeTextureBytes(256, 256, 1, false), 256u * 256 * 6);
    // Format 6 is counted in 4 x 4 blocks of 8 bytes with both sides rounded up, so 6 x 5 pixels
    // need 2 x 2 blocks, 32 bytes.
    EXPECT_EQ(Context3DBackend::ComputeTextureBytes(6, 5, 6, true), 2u * 2 * 8);
    EXPECT_EQ(b.GetAgalProfileLevel(), 1u);
    EXPECT_EQ(b.GetMaxTextureSize(), 2048);

    // A maximum outside the range is clamped, not refused: 0 becomes 32 and 5000 becomes 2048.
    // Setting the width leaves the maximum height alone.
    b.SetMaxBackBufferWidth(0);
    EXPECT_EQ(b.GetMaxBackBufferWidth(), 32);
    b.SetMaxBackBufferWidth(5000);
    EXPECT_EQ(b.GetMaxBackBufferWidth(), 2048);
    EXPECT_EQ(b.GetMaxBackBufferHeight(), 2048);

    // A width of 31 is one below the smallest allowed. A refused configuration leaves the back
    // buffer with size 0, so nothing can mistake it for a configured one.
    EXPECT_FALSE(b.ConfigureBackBuffer(31, 64, 0, false, 1, 1));
    EXPECT_EQ(b.GetBackBufferWidth(), 0);
    EXPECT_FALSE(b.ConfigureBackBuffer(64, 64, 9, false, 1, 1));
    EXPECT_TRUE(b.ConfigureBackBuffer(64, 48, 2, true, 1, 1));
    EXPECT_EQ(b.GetBackBufferWidth(), 64);
    EXPECT_EQ(b.building().target.height, 48);
    EXPECT_TRUE(b.ConfigureBackBuffer(64, 48, 2, true, 1, 1));
    // 4096 exceeds the maximum of 2048. The refusal also drops the 64 x 48 configuration that was
    // in force, which is why the height reads 0 afterwards.
    EXPECT_FALSE(b.ConfigureBackBuffer(4096, 48, 2, true, 1, 1));
    EXPECT_EQ(b.GetBackBufferHeight(), 0);
}

// Follows one texture through being bound as the render target, cleared and unbound, watching the
// reference count, the target's description and the masks of what was cleared.
TEST(Context3DBackend, RenderToTextureBindsOutputsAndReturnsToTheBackBuffer)
{
    MemoryContext3DBackend b(kProfileStandard);
    b.ConfigureBackBuffer(128, 64, 0, true, 1, 1);
    Context3DTexture* t = b.CreateTexture(32, 16, 1, true, 0);
    EXPECT_FALSE(b.SetRenderToTexture(t, false, 0, 0, 4));
    ASSERT_TRUE(b.SetRenderToTexture(t, false, 0, 2, 0));
    // One reference belongs to the test and one to the binding, so a texture released while it is
    // the target stays alive until another target is set.
    EXPECT_EQ(t->referenceCount(), 2);
    EXPECT_EQ(b.building().target.width, 32);
    // The second argument of the bind was false, so this target has no depth and stencil, although
    // the back buffer was configured with them. Line by line the state must describe the target
    // now bound, not the back buffer.
    EXPECT_EQ(b.building().target.depthAndStencil, 0);
    // Rendering into it counts as a clear of the texture target, which marks it rendered
    // when it is unbound.
    b.Clear(0, kClearColor, true, 0, 0, 0, 1, 1);
    // Clears are tracked apart for the texture and the back buffer. If they shared one mask,
    // clearing a texture would let a draw into an uncleared back buffer pass.
    EXPECT_EQ(b.renderTextureCleared, uint32_t(kClearColor));
    EXPECT_EQ(b.backBufferCleared, 0u);
    EXPECT_TRUE(b.SetRenderToTexture(nullptr, false, 0, 0, 0));
    EXPECT_EQ(t->missingLevels, 0u);
    EXPECT_EQ(t->referenceCount(), 1);
    EXPECT_EQ(b.building().target.width, 128);
    EXPECT_EQ(b.building().target.depthAndStencil, 1);
    NullContext3DBackend other(false, kProfileStandard);
    Context3DTexture* foreign = other.CreateTexture(32, 16, 1, true, 0);
    EXPECT_FALSE(b.SetRenderToTexture(foreign, false, 0, 0, 0));  // no storage, other back end
    foreign->Release();
    t->Release();
}

// With a null toplevel there is nothing to raise an error through, so a setter must report a bad
// index by returning false alone.
TEST(Context3DBackend, SettersRefuseBadIndexesWithoutAToplevel)
{
    NullContext3DBackend b(false, kProfileStandard);
    EXPECT_FALSE(b.SetVertexBufferAt(16, nullptr, 0, 0, nullptr));
    EXPECT_FALSE(b.SetTextureAt(16, nullptr, nullptr));
    EXPECT_FALSE(b.SetSamplerStateAt(16, 0, 0, 0, nullptr));
    const double values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Two registers from 199 would end at 200, which is too far for program type 1. For type 0 the
    // registers 248 and 249 are still accepted, so each type has its own limit.
    EXPECT_FALSE(b.SetProgramConstants(1, values, 199, 2, nullptr));
    EXPECT_FALSE(b.SetProgramConstants(2, values, 0, 1, nullptr));
    EXPECT_TRUE(b.SetProgramConstants(0, values, 248, 2, nullptr));
    // Each register takes four values, so register 249 holds the second four, 5 to 8, and its last
    // component is 8.
    EXPECT_EQ(b.building().vertexConstants[249][3], 8.0f);
    b.SetStencilReferenceValue(0x1FF, 0x0F, 0xF0);
    EXPECT_EQ(b.building().stencilReference, 0xFF);  // the unmasked switch is on
    // With the switch off, the reference is combined with the second argument: 0x1FF & 0x0F is
    // 0x0F. With it on, only the low byte of the value is kept, 0xFF.
    b.unmaskedStencilReference = false;
    b.SetStencilReferenceValue(0x1FF, 0x0F, 0xF0);
    EXPECT_EQ(b.building().stencilReference, 0x0F);
    b.SetColorMask(true, false, true, false);
    b.SetDepthTest(false, kCompareGreater);
    // The mask holds one bit for each argument, the first being the lowest, so the first and third
    // give 1 + 4 = 5.
    EXPECT_EQ(b.building().writeMask, 5u);
    b.SetStencilActions(kFaceFront, kCompareEqual, 1, 2, 3);
    // The actions were set for the front face only. The back face keeps its zeroed state, which
    // shows that the two are stored separately.
    EXPECT_EQ(b.building().frontStencil.actionOnBothPass, 3);
    EXPECT_EQ(b.building().backStencil.compareMode, 0);
}

// Sets sampler state before the program is bound, because binding is the step that decides,
// sampler by sampler, whether that state or the program's own sampler word is kept.
TEST(Context3DBackend, SamplerStateSurvivesOnlyForIgnoringSamplers)
{
    MemoryContext3DBackend b;
    using namespace agaltest;
    Program frag(1);
    frag.Op(40, Dst(vt, 0), Src(v, 0), Sampler(0, 0, 4, 0, 0, 1));  // ignore-sampler flag
    frag.Op(40, Dst(vt, 1), Src(v, 0), Sampler(1, 0, 0, 0, 0, 1));
    frag.Op(1, Dst(op, 0), Src(vt, 0), Src(vt, 1));
    MemoryProgram* p = UploadedProgram(b, PassThroughVertex(), frag);
    // All three samplers get the same wrap 1, filter 0 and mip filter 2, so any difference after
    // SetProgram comes from the program: sampler 0 carries the ignore flag, sampler 1 does not,
    // and sampler 2 is not sampled at all.
    b.SetSamplerStateAt(0, 1, 0, 2, nullptr);
    b.SetSamplerStateAt(1, 1, 0, 2, nullptr);
    b.SetSamplerStateAt(2, 1, 0, 2, nullptr);
    b.SetProgram(p);
    EXPECT_EQ(SamplerWrap(b.building().samplerWords[0]), 1u);
    EXPECT_EQ(SamplerMipFilter(b.building().samplerWords[0]), 2u);
    EXPECT_EQ(SamplerWrap(b.building().samplerWords[1]), 0u);
    EXPECT_EQ(SamplerFilter(b.building().samplerWords[1]), 1u);
    // A register type of 0 marks a sampler the program does not use. The state set for it earlier
    // must not survive, or the draw checks would ask for a texture there.
    EXPECT_EQ(SamplerRegisterType(b.building().samplerWords[2]), 0u);
    b.SetProgram(nullptr);
    p->Release();
}

// Walks through several frames to show what a present demands and what it resets: the clear before
// drawing, the flag for the first present after a clear, and the number of draws.
TEST_F(MachineTest, PresentCountsClearsAndDraws)
{
    MemoryContext3DBackend b;
    ASSERT_TRUE(b.Init());
    ASSERT_TRUE(b.ConfigureBackBuffer(64, 64, 0, false, 1, 1));
    bool first = false;
    // With error checking a frame that was never cleared throws before anything is presented, so
    // the present count stays 0 and the out flag keeps its value.
    EXPECT_EQ(Thrown([&] { b.EndFrame(true, top(), &first); }),
              "Error: Error #3692: Each frame must clear its buffers before it draws.");
    EXPECT_FALSE(first);
    EXPECT_EQ(b.presents, 0);
    b.EndFrame(false, top(), &first);  // without error checking the frame is presented
    EXPECT_EQ(b.presents, 1);
    EXPECT_TRUE(b.Clear(0, kClearAll, true, 1, 0, 0, 1, 1));
    b.EndFrame(true, top(), &first);
    // The unchecked present above had no clear before it and does not count, so this one is still
    // reported as the first.
    EXPECT_TRUE(first);
    EXPECT_TRUE(b.Clear(0, kClearAll, true, 1, 0, 0, 1, 1));
    b.EndFrame(true, top(), &first);
    EXPECT_FALSE(first);  // a second present since the first clear

    // Uses up the whole allowance of one frame. The next draw is refused, and counting only
    // succeeds again once the frame has been cleared and presented.
    for (int32_t i = 0; i < Context3DBackend::kDrawLimit; ++i)
        ASSERT_TRUE(b.CountDrawCall());
    EXPECT_FALSE(b.CountDrawCall());
    b.Clear(0, kClearAll, true, 1, 0, 0, 1, 1);
    b.EndFrame(true, top(), &first);
    EXPECT_TRUE(b.CountDrawCall());
}

// A texture whose last reference goes while an upload is running cannot be destroyed at once,
// since the upload may still use it. It is put on the deferred list, and each present frees the
// entries that are no longer busy.
TEST_F(MachineTest, AReleaseDuringAnUploadWaitsForThePresent)
{
    MemoryContext3DBackend b;
    b.ConfigureBackBuffer(64, 64, 0, false, 1, 1);
    Context3DTexture* t = b.CreateTexture(8, 8, 1, false, 0);
    t->BeginUpload();
    t->Release();
    // The test holds no reference any more, but the pointer stays usable because the resource is
    // only waiting. It must not be touched after the present that follows EndUpload.
    EXPECT_EQ(b.DeferredReleaseCount(), 1u);
    EXPECT_EQ(b.LiveResourceCount(), 1u);
    b.Clear(0, kClearAll, true, 0, 0, 0, 1, 1);
    b.EndFrame(false, top(), nullptr);
    EXPECT_EQ(b.LiveResourceCount(), 1u);  // still uploading
    t->EndUpload();
    b.EndFrame(false, top(), nullptr);
    EXPECT_EQ(b.LiveResourceCount(), 0u);
    EXPECT_EQ(b.DeferredReleaseCount(), 0u);
}

// Script objects can outlive their back end, so destroying it must cut the link from each resource
// rather than free it, and must give up only the references it took itself.
TEST(Context3DBackend, ADisposedBackEndLeavesItsResourcesDetached)
{
    auto b = std::make_unique<MemoryContext3DBackend>();
    Context3DIndexBuffer* ib = b->CreateIndexBuffer(6, 0);
    Context3DProgram* p = b->CreateProgram();
    b->SetProgram(p);
    EXPECT_EQ(p->referenceCount(), 2);
    b.reset();
    EXPECT_EQ(ib->backend(), nullptr);
    EXPECT_FALSE(ib->IsValid());
    EXPECT_EQ(p->referenceCount(), 1);
    // A detached resource has no back end to draw ids from, so renewing gives 0, which is never a
    // live id. The releases below must then work without a back end as well.
    ib->RenewId();
    EXPECT_EQ(ib->id(), 0u);
    ib->Release();
    p->Release();
}

// Holds the worker at a gate to fill the ring in a controlled way, then checks that 64 tagged
// commands come out once each and in the order they went in.
TEST(Context3DBackend, TheWorkerRunsQueuedCommandsInOrderThroughAFullRing)
{
    MemoryContext3DBackend b(kProfileBaseline, true);
    ASSERT_TRUE(b.Init());
    ASSERT_TRUE(b.WorkerEnabled());
    b.ConfigureBackBuffer(64, 64, 0, false, 1, 1);
    Context3DIndexBuffer* ib = b.CreateIndexBuffer(3, 0);
    b.CloseGate();
    // The worker holds the first command at the gate (its slot stays taken); 62 more fill
    // the ring, which keeps one slot free.
    for (int32_t i = 0; i < 63; ++i) {
        // The index serves as a tag: it is part of the record copied into the ring, and the worker
        // writes it to the order list when it runs the command.
        b.mutableBuilding().firstIndex = i;
        EXPECT_TRUE(b.Clear(0, kClearAll, false, 0, 0, 0, 1, 1));
        // Waits until the worker has picked up the first command. Without this the number of slots
        // taken when the loop ends would depend on thread timing.
        if (i == 0)
            b.WaitEntered(1);
    }
    EXPECT_FALSE(b.WorkerIdle());
    // The 64th waits for a free slot; it is queued from another thread, which can only
    // return once the gate opens.
    std::thread last([&] {
        // This Clear has to run on another thread: on the main thread it would block on the full
        // ring and OpenGate below would never be reached, leaving both sides waiting.
        b.mutableBuilding().firstIndex = 63;
        b.Clear(0, kClearAll, false, 0, 0, 0, 1, 1);
    });
    b.OpenGate();
    last.join();
    // The order list is filled by the worker, so it may only be read once the queue has drained.
    // Joining the other thread proves that the last command was queued, not that it ran.
    b.WaitForWorker();
    ASSERT_EQ(b.order.size(), 64u);
    for (int32_t i = 0; i < 64; ++i)
        EXPECT_EQ(b.order[size_t(i)], i);
    // A draw with error checking runs at once, after the queue.
    b.SetProgram(nullptr);
    // No program is bound, so the draw is refused, and the caller learns it from the return value
    // because a checked draw does not go through the ring.
    EXPECT_FALSE(b.DrawTriangles(ib, -1, 0, true));
    EXPECT_EQ(b.refusedDraws, 1);
    ib->Release();
}

// Each step repairs exactly the fault the previous draw reported, so the next check in line is
// reached. The sequence therefore pins the order of the checks as well as their ids; moving a
// check changes which error a script sees.
TEST_F(MachineTest, DrawChecksRaiseTheirIds)
{
    using namespace agaltest;
    MemoryContext3DBackend b;
    MemoryIndexBuffer* ib = nullptr;
    // As DrawTriangles fills the record (a clear drops its index buffer).
    auto draw = [&](int32_t triangles, int32_t first) {
        // Calls the validation directly instead of DrawTriangles so that the error text can be
        // caught. The index buffer is captured by reference since it is created only after the
        // lambda.
        return Thrown([&] {
            Context3DDrawState& s = b.mutableBuilding();
            ReplaceReference(s.indexBuffer, static_cast<Context3DIndexBuffer*>(ib));
            s.commandKind = kCommandDraw;
            s.numTriangles = triangles;
            s.firstIndex = first;
            b.ValidateDraw(s, top());
        });
    };
    ib = static_cast<MemoryIndexBuffer*>(b.CreateIndexBuffer(6, 0));
    // Marks all 6 indices as not yet uploaded, which later makes the buffer unusable until the
    // range is marked clean.
    ib->pending.Reset(6);
    EXPECT_EQ(draw(1, 0).substr(0, 18), "Error: Error #3696");  // back buffer never configured
    b.ConfigureBackBuffer(64, 64, 0, true, 1, 1);
    EXPECT_EQ(draw(1, 0), "Error: Error #3692: Each frame must clear its buffers before it draws.");
    b.Clear(0, kClearColor, true, 0, 0, 0, 1, 1);
    EXPECT_EQ(draw(1, 0).substr(0, 18), "Error: Error #3692");  // depth and stencil need clearing too
    b.Clear(0, kClearAll, true, 0, 0, 0, 1, 1);
    EXPECT_EQ(draw(1, 0), "Error: Error #3600: Draw refused: no program is bound to the context.");
    MemoryProgram* p = UploadedProgram(b, PassThroughVertex(), ConstantFragment());
    b.SetProgram(p);
    EXPECT_EQ(draw(1, 0), "Error: Error #3601: Draw refused: the index buffer is not usable.");  // not uploaded
    const uint16_t indices[6] = {0, 1, 2, 2, 3, 4};
    // The upload fills the data and the lowest and highest index, but the pending range is kept
    // separately. Both steps are needed before a draw accepts the buffer.
    ib->UploadFromShorts(indices, 0, 6);
    ib->pending.MarkClean(0, 6);
    // One triangle from index 4 reads indices 4, 5 and 6, so it needs 7 of the buffer's 6. From
    // index 3 it needs exactly 6 and passes on to the next check.
    EXPECT_EQ(draw(1, 4), "RangeError: Error #3603: Draw refused: 1 triangles from index 4 need more indices than "
                          "the buffer's 6.");
    EXPECT_EQ(draw(1, 3),
              "Error: Error #3611: Draw refused: the vertex program reads stream 0, which nothing is bound to.");
    auto* vb = static_cast<MemoryVertexBuffer*>(b.CreateVertexBuffer(4, 4, 0));
    vb->pending.Reset(4);
    vb->pending.MarkClean(0, 4);
    b.SetVertexBufferAt(0, vb, 0, kVertexFloat4, nullptr);
    b.SetVertexBufferAt(1, vb, 0, kVertexFloat4, nullptr);
    EXPECT_EQ(draw(1, 3), "RangeError: Error #3609: Draw refused: vertex stream 0 holds too few vertices.");  // index 4 of 4
    // The highest index is now 3, the last of the 4 vertices. The range was marked clean before
    // and stays so, so no second MarkClean is needed.
    const uint16_t inRange[6] = {0, 1, 2, 2, 3, 1};
    ib->UploadFromShorts(inRange, 0, 6);
    EXPECT_EQ(draw(2, 0), "");
    // A vertex is 4 words wide. Four floats from offset 1 would end at word 5, past the vertex.
    b.SetVertexBufferAt(1, vb, 1, kVertexFloat4, nullptr);
    EXPECT_EQ(draw(2, 0), "RangeError: Error #3610: Draw refused: the offset of vertex stream 1 lies past its vertices.");
    b.SetVertexBufferAt(1, vb, 0, kVertexFloat4, nullptr);
    b.SetVertexBufferAt(2, vb, 0, kVertexFloat4, nullptr);
    EXPECT_EQ(draw(2, 0), "Error: Error #3607: Draw refused: vertex stream 2 is bound but the vertex program never reads it.");
    b.SetVertexBufferAt(2, nullptr, 0, 0, nullptr);
    // The rectangle runs from x = -10 to 0 and so shares no pixel with the 64 x 64 back buffer.
    b.SetScissorRectangle(-10, 0, 10, 10);
    EXPECT_EQ(draw(2, 0).substr(0, 18), "Error: Error #3706");
    b.SetScissorRectangle(0, 0, 0, 10);  // width 0: no scissor
    EXPECT_EQ(draw(2, 0), "");
    Context3DTexture* t = b.CreateTexture(8, 8, 1, false, 0);
    b.SetTextureAt(3, t, nullptr);
    EXPECT_EQ(draw(2, 0), "Error: Error #3697: Sampler 3 binds a texture the fragment program never samples.");
    b.SetTextureAt(3, nullptr, nullptr);
    b.SetProgram(nullptr);
    p->Release();
    t->Release();
    vb->Release();
    ib->Release();
}

TEST(Context3DBackend, RangesIndicesAndPixelConversions)
{
    DirtyRangeList list;
    list.Reset(10);
    // The list holds half-open ranges still waiting for data. Cleaning 3 entries from 2 splits the
    // single range 0 to 10 into 0 to 2 and 5 to 10.
    EXPECT_TRUE(list.MarkClean(2, 3));
    EXPECT_EQ(list.ranges(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {5, 10}}));
    // 8 + 3 is 11, past the end at 10, and is refused. An empty range that starts exactly at the
    // end is allowed.
    EXPECT_FALSE(list.MarkClean(8, 3));
    EXPECT_TRUE(list.MarkClean(10, 0));
    EXPECT_FALSE(list.MarkClean(0xFFFFFFFF, 2));  // no wrap-around

    MemoryContext3DBackend b;
    auto* ib = static_cast<MemoryIndexBuffer*>(b.CreateIndexBuffer(2, 0));
    const uint32_t wide[2] = {70000, 3};
    EXPECT_TRUE(ib->UploadFromInts(wide, 0, 2));
    // Indices are stored in 16 bits, so 70000 becomes 70000 - 65536 = 4464. The highest index is
    // taken from the stored value, because that is what a draw will use.
    EXPECT_EQ(ib->data[0], 4464);
    EXPECT_EQ(ib->highestIndex, 4464);
    EXPECT_EQ(ib->lowestIndex, 3);
    EXPECT_FALSE(ib->CopyIndices32(wide, nullptr, 3));
    ib->Release();

    const uint8_t bgra[4] = {0, 128, 255, 255};
    int32_t row = 0;
    auto packed = ConvertTexturePixels(nullptr, bgra, 1, 4, 1, 1, 9, &row);
    ASSERT_TRUE(packed);
    EXPECT_EQ(row, 2);
    // Red 255 gives 31 in the top five bits, 0xF800; green 128 gives 32 in the middle six, 0x0400;
    // blue is 0. Together they make 0xFC00, low byte first.
    EXPECT_EQ(packed[0] | packed[1] << 8, 0xFC00);
    const uint8_t p565[2] = {0x1F, 0xF8};  // blue 31, red 31
    auto wider = ConvertTexturePixels(nullptr, p565, 9, 2, 1, 1, 1, &row);
    // Widening must reach the full range: 31 of 31 becomes 255, where a plain shift by 3 would
    // stop at 248 and darken white.
    EXPECT_EQ(wider[0], 255);
    EXPECT_EQ(wider[1], 0);
    EXPECT_EQ(wider[2], 255);
    EXPECT_EQ(ConvertTexturePixels(nullptr, bgra, 1, 4, 1, 1, 6, &row), nullptr);
    EXPECT_TRUE(IsSupportedSamplerCombination(12, 3));
    EXPECT_FALSE(IsSupportedSamplerCombination(12, 4));
    // The longer side decides: 256 halves down to 1 in 8 steps, which makes 9 levels.
    EXPECT_EQ(CountMipLevels(256, 128, 0), 9);

    // A 256 x 128 texture has 9 levels; 2 streaming levels with levels 2 to 8 present.
    Context3DTexture* t = b.CreateTexture(256, 128, 1, false, 2);
    EXPECT_EQ(t->missingLevels, 0x1FFu);
    t->missingLevels = 3;
    t->UpdateMinLevel(t->missingLevels);
    EXPECT_EQ(t->minimumLevel, 2);
    EXPECT_TRUE(t->IsReady(false));
    // The mask now also lacks level 5, a hole in the middle of the chain. Levels 2 to 4 alone are
    // not enough, so there is no usable minimum and the result is -1.
    t->missingLevels = 3 | 1 << 5;
    t->UpdateMinLevel(t->missingLevels);
    EXPECT_EQ(t->minimumLevel, -1);
    t->Release();
}

// BGRA pixels become blocks only for a texture whose native compression has the target's
// block size; the blocks are the block compressor's, one row of blocks per row bytes.
TEST(Context3DBackend, BlockTargetsAreEncodedByTheTexturesNativeCompression)
{
    std::vector<uint8_t> image(8 * 4 * 4);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 37 + 11);
    struct Case {
        int32_t nativeCompression;
        int32_t format;
        int32_t rowBytes;  // 0: no conversion
    };
    // Native compression 1 goes with the 8-byte formats 6 and 12, and 16 with the 16-byte formats
    // 8 and 13. The image is 8 pixels wide, two blocks, hence 16 or 32 bytes a row. The other
    // pairings have block sizes that differ and must give no pixels.
    const Case cases[] = {{0, 6, 0},  {1, 6, 16},  {1, 12, 16}, {16, 6, 0},
                          {16, 8, 32}, {16, 13, 32}, {1, 8, 0},  {1, 14, 0}};
    MemoryContext3DBackend b(kProfileStandard);
    for (const Case& c : cases) {
        Context3DTexture* t = b.CreateTexture(8, 4, c.format, false, 0);
        t->nativeCompression = c.nativeCompression;
        int32_t row = -1;
        auto blocks = ConvertTexturePixels(t, image.data(), 1, 32, 8, 4, c.format, &row);
        if (c.rowBytes == 0) {
            EXPECT_EQ(blocks, nullptr) << c.nativeCompression << " " << c.format;
        } else {
            ASSERT_NE(blocks, nullptr) << c.nativeCompression << " " << c.format;
            EXPECT_EQ(row, c.rowBytes);
            std::vector<uint8_t> expected;
            ASSERT_TRUE(kestrel_api::CompressTextureBlocks(
                image.data(), 8, 4, 32, c.rowBytes == 16 ? kestrel_api::kTextureBlocks8 : kestrel_api::kTextureBlocks16,
                &expected));
            // An image 4 pixels high is a single row of blocks, so the row's byte count is also
            // the size of the whole result and bounds the copy.
            EXPECT_EQ(std::vector<uint8_t>(blocks.get(), blocks.get() + c.rowBytes), expected);
        }
        t->Release();
    }
}

TEST_F(MachineTest, PresentsAndResourcesReachTheTelemetrySession)
{
    tlmtest::FakeTransport transport;
    tlmtest::ClockedTelemetry session(&transport);
    session.SetSessionOpen(true);
    PlayerTelemetry player(&session, TelemetryConfig(), PlayerTelemetry::StartInfo());
    tlmtest::FreshRecords fresh(&session, &transport);
    // Takes the records the session wrote while starting, so that the comparison at the end sees
    // only those caused by the back end.
    fresh();
    MemoryContext3DBackend b;
    b.telemetry = &player;
    b.ConfigureBackBuffer(64, 64, 0, false, 1, 1);
    ASSERT_TRUE(b.ReserveResource(kKindTexture, 4096));
    b.WriteResourceMetrics();
    b.WriteResourceMetrics();  // unchanged: nothing more
    b.Clear(0, kClearAll, true, 0, 0, 0, 1, 1);
    b.EndFrame(false, top(), nullptr);
    b.Clear(0, kClearAll, true, 0, 0, 0, 1, 1);
    b.EndFrame(false, top(), nullptr);
    using tlmtest::ValueRecord;
    // Only values that changed are written, so one reserved texture gives a count and a size and
    // the other kinds give nothing. The present record carries a running number that starts at 0.
    EXPECT_EQ(fresh(), (std::vector<std::string>{ValueRecord(".3d.resource.count.texture", "1"),
                                                  ValueRecord(".3d.resource.mem.texture", "4096"),
                                                  ValueRecord(".rend.tumulus.present", "0"),
                                                  ValueRecord(".rend.tumulus.present", "1")}));
}

// Follows the cache of render targets, which is keyed by configuration: reuse while a texture
// stays bound, a new entry for another size, and the purge of idle entries at a present.
TEST_F(MachineTest, RenderTargetsAreCachedReusedAndPurged)
{
    MemoryContext3DBackend b(kProfileStandard);
    b.useTargets = true;
    b.backBufferTarget = std::make_unique<MemoryRenderTarget>(&b.targetsDestroyed);
    b.ConfigureBackBuffer(64, 64, 0, false, 1, 1);
    auto clear = [&] { b.Clear(0, kClearAll, true, 0, 0, 0, 1, 1); };
    clear();
    EXPECT_EQ(b.lastTarget, b.backBufferTarget.get());
    EXPECT_TRUE(b.lastChanged);  // configured for the first time
    EXPECT_EQ(static_cast<MemoryRenderTarget*>(b.backBufferTarget.get())->reconfigured, 1);
    clear();
    EXPECT_FALSE(b.lastChanged);

    Context3DTexture* a = b.CreateTexture(32, 32, 1, true, 0);
    Context3DTexture* c = b.CreateTexture(16, 16, 1, true, 0);
    b.SetRenderToTexture(a, false, 0, 0, 0);
    clear();
    Context3DRenderTarget* first = b.lastTarget;
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, b.backBufferTarget.get());
    EXPECT_EQ(static_cast<MemoryRenderTarget*>(first)->attached, a);
    // A bound target counts as a pending upload, which keeps the texture from being destroyed
    // while it is rendered into. Binding another target takes the count back to 0.
    EXPECT_EQ(a->pendingUploads(), 1);  // busy while bound
    clear();
    EXPECT_EQ(b.lastTarget, first);
    EXPECT_FALSE(b.lastChanged);
    b.SetRenderToTexture(c, false, 0, 0, 0);
    clear();
    EXPECT_EQ(b.CachedRenderTargetCount(), 2);
    EXPECT_EQ(a->pendingUploads(), 0);
    EXPECT_EQ(a->mipsStale, 1);  // its mips are made again from what was rendered
    Context3DRenderTarget* second = b.lastTarget;

    // Several presents with the same target bound: the bound one survives every purge, even
    // when no frame chose it anew; the other goes once a whole frame passed without it.
    for (int32_t frame = 0; frame < 3; ++frame) {
        b.EndFrame(false, top(), nullptr);
        b.SetRenderToTexture(c, false, 0, 0, 0);
        clear();
        EXPECT_EQ(b.lastTarget, second) << frame;
    }
    EXPECT_EQ(b.CachedRenderTargetCount(), 1);
    // The one destroyed is the target made for the first texture, so the pointer to it dangles
    // from here on. Binding that texture again makes a fresh target instead.
    EXPECT_EQ(b.targetsDestroyed, 1);
    b.SetRenderToTexture(a, false, 0, 0, 0);
    clear();
    EXPECT_EQ(b.CachedRenderTargetCount(), 2);  // a's size matches no cached target
    a->Release();
    c->Release();
}

// Once 16 configurations are cached, a 17th reconfigures the 16th entry instead of making
// another target.
TEST_F(MachineTest, TheSeventeenthRenderTargetReusesTheSixteenth)
{
    MemoryContext3DBackend b(kProfileStandard);
    b.useTargets = true;
    b.backBufferTarget = std::make_unique<MemoryRenderTarget>(&b.targetsDestroyed);
    b.ConfigureBackBuffer(64, 64, 0, false, 1, 1);
    std::vector<Context3DTexture*> textures;
    std::vector<Context3DRenderTarget*> targets;
    for (int32_t i = 0; i < 17; ++i) {
        // Widths cycle through 1 to 32 and heights go 1, 2, 4, so the 17 sizes all differ and none
        // can share a cached target. Index 16 gives 1 << 4 by 1 << 2, that is 16 x 4.
        textures.push_back(b.CreateTexture(1 << (i % 6), 1 << (i / 6), 1, true, 0));
        ASSERT_TRUE(b.SetRenderToTexture(textures.back(), false, 0, 0, 0)) << i;
        b.Clear(0, kClearAll, true, 0, 0, 0, 1, 1);
        targets.push_back(b.lastTarget);
    }
    EXPECT_EQ(b.CachedRenderTargetCount(), 16);
    EXPECT_EQ(b.targetsDestroyed, 0);
    EXPECT_EQ(targets[16], targets[15]);
    auto* reused = static_cast<MemoryRenderTarget*>(targets[16]);
    // Configured once for texture 15 and again for texture 16. The same object must now carry the
    // new size and attachment, with nothing left of the old one.
    EXPECT_EQ(reused->configures, 2);
    EXPECT_EQ(reused->width, 16);
    EXPECT_EQ(reused->height, 4);
    EXPECT_EQ(reused->attached, textures[16]);
    b.SetRenderToTexture(nullptr, false, 0, 0, 0);
    for (Context3DTexture* t : textures)
        t->Release();
}

// What a sampler word asks of the texture bound to it, by the texture's kind, and the format
// class the strict-format switch compares.
TEST_F(MachineTest, SamplerWordsAreCheckedAgainstTheKindOfTheirTexture)
{
    MemoryContext3DBackend b(kProfileStandard);
    // Builds a sampler word: the register number in the low bits, register type 5 from bit 32,
    // then the format class at 40, the dimension at 44, the wrap at 52 and the mip filter at 56.
    // The 64-bit casts matter, since these shifts go past 32 bits.
    auto word = [](uint32_t dimension, uint32_t wrap, uint32_t mip, uint32_t formatClass) {
        return uint64_t(5) << 32 | uint64_t(formatClass) << 40 | uint64_t(dimension) << 44 | uint64_t(wrap) << 52 |
               uint64_t(mip) << 56 | 3;  // register 3
    };
    Context3DTextureBase* plain = b.CreateTexture(8, 8, 1, false, 0);
    Context3DTextureBase* cube = b.CreateCubeTexture(8, 1, false, 0);
    Context3DTextureBase* rectangle = b.CreateRectangleTexture(8, 4, 1, false);
    Context3DTextureBase* block = b.CreateTexture(8, 8, 6, false, 0);
    struct Row {
        const char* what;
        Context3DTextureBase* texture;
        uint64_t word;
        const char* error;  // "" passes
    };
    const Row rows[] = {
        {"unused sampler", nullptr, 0, ""},
        {"no texture", nullptr, word(0, 0, 0, 0), "Error: Error #3663"},
        {"2D", plain, word(0, 1, 2, 0), ""},
        {"2D sampled as cube", plain, word(1, 0, 0, 0), "Error: Error #3754"},
        {"cube", cube, word(1, 0, 2, 0), ""},
        {"cube sampled as 2D", cube, word(0, 0, 0, 0), "Error: Error #3754"},
        {"cube with repeat", cube, word(1, 1, 0, 0), "Error: Error #3753"},
        {"rectangle", rectangle, word(0, 0, 0, 0), ""},
        {"rectangle with repeat", rectangle, word(0, 1, 0, 0), "Error: Error #3753"},
        {"rectangle with miplinear", rectangle, word(0, 0, 2, 0), "Error: Error #3755"},
        {"block format of its class", block, word(0, 0, 0, 1), ""},
        {"block format as bgra", block, word(0, 0, 0, 0), "Error: Error #3763"},
    };
    for (const Row& r : rows) {
        // Each row is checked twice: with a toplevel the fault is thrown, and with null it shows
        // only in the return value. The first 18 characters hold the error up to its id, so the
        // wording may change freely.
        const std::string thrown = Thrown([&] { b.CheckSampler(r.word, r.texture, top()); });
        EXPECT_EQ(thrown.substr(0, 18), r.error) << r.what;
        EXPECT_EQ(b.CheckSampler(r.word, r.texture, nullptr), *r.error == 0) << r.what;
    }
    // Without the report switch a format mismatch only refuses.
    b.reportFormatMismatch = false;
    // The toplevel is given here, so an error could be raised. The empty text proves that none
    // was, while the inner check proves that the mismatch is still refused.
    EXPECT_EQ(Thrown([&] { EXPECT_FALSE(b.CheckSampler(word(0, 0, 0, 0), block, top())); }), "");
    for (Context3DTextureBase* t : {plain, cube, rectangle, block})
        t->Release();
}

// drawTriangles fills the record: -1 triangles are all the buffer's whole triangles, and a
// null buffer refuses the draw and drops the record's reference to the earlier one.
TEST(Context3DBackend, DrawTrianglesTakesTheBuffersTrianglesForMinusOne)
{
    struct Row {
        int32_t indices;
        int32_t triangles;
        int32_t recorded;
    };
    // Whole triangles only: 10 indices give 3 with one left over, and 2 indices give 0. An
    // explicit count is recorded as it stands.
    for (const Row& r : {Row{10, -1, 3}, Row{6, -1, 2}, Row{2, -1, 0}, Row{10, 2, 2}}) {
        MemoryContext3DBackend b;
        Context3DIndexBuffer* ib = b.CreateIndexBuffer(r.indices, 0);
        // The result is not checked because no program is bound. The record is filled before the
        // draw is validated, so it can be read even after a refusal.
        b.DrawTriangles(ib, r.triangles, 1, true);
        EXPECT_EQ(b.building().numTriangles, r.recorded) << r.indices << " " << r.triangles;
        EXPECT_EQ(b.building().firstIndex, 1);
        EXPECT_EQ(b.building().commandKind, kCommandDraw);
        EXPECT_EQ(ib->referenceCount(), 2);
        EXPECT_FALSE(b.DrawTriangles(nullptr, -1, 0, true));
        EXPECT_EQ(b.building().indexBuffer, nullptr);
        EXPECT_EQ(ib->referenceCount(), 1);
        ib->Release();
    }
}

// A cube's minimum level follows its masks, also when faces are rendered rather than
// uploaded: once every face is, it is drawable from level 0.
TEST(Context3DBackend, ACubesMinimumLevelFollowsItsRenderedFaces)
{
    MemoryContext3DBackend b;
    Context3DCubeTexture* cube = b.CreateCubeTexture(4, 1, false, 1);
    // A 4 x 4 face has levels of 4, 2 and 1 pixels, so the full mask is 7. The union joins the
    // masks of all six faces, and one incomplete face is enough to keep its bits set.
    EXPECT_EQ(cube->missingUnion, 7u);
    EXPECT_EQ(cube->minimumLevel, -1);  // levels 1 and 2 of a one-level stream are missing
    for (int32_t face = 0; face < 5; ++face)
        cube->MarkRendered(face);
    EXPECT_EQ(cube->minimumLevel, -1);
    cube->MarkRendered(6);  // no such face
    EXPECT_EQ(cube->missingUnion, 7u);
    cube->MarkRendered(5);
    EXPECT_EQ(cube->missingUnion, 0u);
    EXPECT_EQ(cube->minimumLevel, 0);
    EXPECT_TRUE(cube->IsReady(true));
    cube->Release();
}

// One texture on two samplers must be sampled alike (3695 names the later sampler, then the
// earlier); an anisotropic filter on a sampler without mipmaps is drawn as linear.
TEST_F(MachineTest, ATextureOnTwoSamplersIsSampledAlike)
{
    using namespace agaltest;
    MemoryContext3DBackend b;
    ASSERT_TRUE(b.ConfigureBackBuffer(64, 64, 0, false, 1, 1));
    Program frag(1);
    frag.Op(40, Dst(vt, 0), Src(v, 0), Sampler(0, 0, 0, 0, 0, 1));
    frag.Op(40, Dst(vt, 1), Src(v, 0), Sampler(3, 0, 0, 0, 0, 1));
    frag.Op(1, Dst(op, 0), Src(vt, 0), Src(vt, 1));
    MemoryProgram* p = UploadedProgram(b, PassThroughVertex(), frag);
    b.SetProgram(p);
    auto* ib = static_cast<MemoryIndexBuffer*>(b.CreateIndexBuffer(3, 0));
    const uint16_t indices[3] = {0, 1, 2};
    ib->UploadFromShorts(indices, 0, 3);
    ib->pending.MarkClean(0, 3);
    auto* vb = static_cast<MemoryVertexBuffer*>(b.CreateVertexBuffer(3, 4, 0));
    vb->pending.MarkClean(0, 3);
    b.SetVertexBufferAt(0, vb, 0, kVertexFloat4, nullptr);
    b.SetVertexBufferAt(1, vb, 0, kVertexFloat4, nullptr);
    Context3DTexture* t = b.CreateTexture(8, 8, 1, false, 0);
    // Stands for an upload of all levels. The texture would otherwise count as incomplete and the
    // draw could fail for that reason instead of the sampler comparison.
    t->missingLevels = 0;
    b.SetTextureAt(0, t, nullptr);
    b.SetTextureAt(3, t, nullptr);
    b.Clear(0, kClearAll, true, 0, 0, 0, 1, 1);
    auto draw = [&] {
        return Thrown([&] {
            Context3DDrawState& s = b.mutableBuilding();
            ReplaceReference(s.indexBuffer, static_cast<Context3DIndexBuffer*>(ib));
            s.commandKind = kCommandDraw;
            s.numTriangles = 1;
            s.firstIndex = 0;
            b.ValidateDraw(s, top());
        });
    };
    EXPECT_EQ(draw(), "");  // the same words
    // Replaces only the state of sampler 3, while sampler 0 keeps the linear filter from the
    // program. The two words then differ for the same texture.
    b.SetSamplerStateAt(3, 0, 0, 0, nullptr);  // nearest on sampler 3
    EXPECT_EQ(draw().substr(0, 18), "Error: Error #3695");
    EXPECT_NE(draw().find(" 3 "), std::string::npos) << draw();
    b.SetSamplerStateAt(3, 0, 1, 0, nullptr);
    EXPECT_EQ(draw(), "");
    // Anisotropic on both without mipmaps: both are drawn as linear, and so still alike.
    b.SetSamplerStateAt(0, 0, 4, 0, nullptr);
    b.SetSamplerStateAt(3, 0, 4, 0, nullptr);
    EXPECT_EQ(draw(), "");
    // The validation rewrites the filter in the record from 4 to 1, so this has to be read after a
    // draw and not straight after the setter.
    EXPECT_EQ(SamplerFilter(b.building().samplerWords[0]), 1u);
    EXPECT_EQ(SamplerFilter(b.building().samplerWords[3]), 1u);
    // With mipmaps the anisotropic filter stays.
    b.SetSamplerStateAt(0, 0, 4, 2, nullptr);
    b.SetSamplerStateAt(3, 0, 4, 2, nullptr);
    EXPECT_EQ(draw(), "");
    EXPECT_EQ(SamplerFilter(b.building().samplerWords[0]), 4u);
    b.SetTextureAt(0, nullptr, nullptr);
    b.SetTextureAt(3, nullptr, nullptr);
    b.SetVertexBufferAt(0, nullptr, 0, 0, nullptr);
    b.SetVertexBufferAt(1, nullptr, 0, 0, nullptr);
    b.SetProgram(nullptr);
    // The record holds its own reference to the index buffer, taken by the draw lambda. Dropping
    // it and the bindings above first makes each Release below give up the last reference while
    // the back end is alive.
    ReplaceReference(b.mutableBuilding().indexBuffer, static_cast<Context3DIndexBuffer*>(nullptr));
    t->Release();
    vb->Release();
    ib->Release();
    p->Release();
}
