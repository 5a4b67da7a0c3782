// 3D transforms of display objects: promotion keeps where a node lands, 3D chains have no 2D
// gaps, the projection that applies is found, and the matrices across 3D surfaces.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Matrix44.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/tests/NodeFixtures.h"
#include "kestrel/swf/CharacterDef.h"

using namespace bmptest;

namespace {

SMATRIX ScaledAndMoved(double s, int32_t tx, int32_t ty)
{
    SMATRIX m;
    m.SetIdentity(true);
    m.Set(tx, ty, s, 0, 0, s);
    return m;
}

void ExpectSame(const Matrix44& a, const Matrix44& b)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(a.m[i], b.m[i]) << "element " << i;
}

TEST(Transform3D, PromotionMovesThe2DTransformIntoTheMatrix)
{
    DisplayList list;
    SObject* n = Square(list, list.Root(), 0xFF0000, 4);
    n->matrix = ScaledAndMoved(2, 100, 40);
    Matrix44 want;
    want.SetFrom2D(n->matrix, 1.0f);
    SObject::PromoteTo3D(n);
    ASSERT_TRUE(n->HasActive3DSurface());
    EXPECT_TRUE(n->matrix.IsIdentity());
    EXPECT_EQ(0, n->matrix.tx);
    ExpectSame(want, n->Aux().ownRenderTarget->transform3D->matrix);
    EXPECT_TRUE(list.uses3D);
    EXPECT_TRUE(n->Aux().ownRenderTarget->cacheReasons & RenderTarget::k3D);
    // Once is enough: a second promotion changes nothing.
    n->matrix = ScaledAndMoved(3, 7, 7);
    SObject::PromoteTo3D(n);
    ExpectSame(want, n->Aux().ownRenderTarget->transform3D->matrix);
    EXPECT_EQ(7, n->matrix.tx);
    // A node in no list stays as it is.
    SObject loose;
    SObject::PromoteTo3D(&loose);
    EXPECT_FALSE(loose.HasActive3DSurface());
}

TEST(Transform3D, NoTwoDimensionalNodeStaysBetween3DNodes)
{
    DisplayList list;
    SObject* grandparent = Square(list, list.Root(), 0xFF0000, 4);
    SObject* parent = Square(list, grandparent, 0x00FF00, 4);
    SObject* child = Square(list, parent, 0x0000FF, 4);
    SObject* sibling = Square(list, grandparent, 0x0000FF, 4);
    SObject::PromoteTo3D(grandparent);
    SObject::PromoteTo3D(child);
    EXPECT_EQ(grandparent, SObject::FindAncestorWith3D(child));
    EXPECT_EQ(nullptr, SObject::FindAncestorWith3D(grandparent));
    // Inserted under a 2D parent whose parent is 3D: the parent goes 3D, its sibling not.
    SObject::Promote3DPath(child, grandparent);
    EXPECT_TRUE(parent->HasActive3DSurface());
    EXPECT_FALSE(sibling->HasActive3DSurface());

    // The same found walking down from the top.
    DisplayList other;
    SObject* top = Square(other, other.Root(), 0xFF0000, 4);
    SObject* middle = Square(other, top, 0x00FF00, 4);
    SObject* bottom = Square(other, middle, 0x0000FF, 4);
    SObject::PromoteTo3D(top);
    SObject::PromoteTo3D(bottom);
    SObject::Promote3DPath(top, nullptr);
    EXPECT_TRUE(middle->HasActive3DSurface());
}

TEST(Transform3D, TheNearestProjectionApplies)
{
    DisplayList list;
    SObject* root = Square(list, list.Root(), 0xFF0000, 4);
    SObject* child = Square(list, root, 0x00FF00, 4);
    EXPECT_EQ(nullptr, SObject::FindPerspectiveProjection(child));
    root->kind = kCharRoot;
    const PerspectiveProjection* fallback = SObject::FindPerspectiveProjection(child);
    ASSERT_NE(nullptr, fallback);
    // Without a movie: the middle of a 10000 twip square, seen with 55 degrees across it.
    EXPECT_FLOAT_EQ(fallback->centerX, 5000.0f);
    EXPECT_FLOAT_EQ(fallback->centerY, 5000.0f);
    EXPECT_NEAR(fallback->focalLength, 250 / std::tan(27.5 * 3.14159265358979 / 180), 1e-2);
    PerspectiveProjection* own = child->EnsureProjection();
    own->focalLength = 250;
    EXPECT_EQ(own, SObject::FindPerspectiveProjection(child));
}

TEST(Transform3D, MatricesAcross3DSurfaces)
{
    DisplayList list;
    // A root object without a 3D surface gives no cached-surface matrix.
    Matrix44 out;
    EXPECT_FALSE(SObject::GetCachedSurfaceMatrix(list.Root(), &out, nullptr, nullptr));

    SObject* parent = Square(list, list.Root(), 0xFF0000, 4);
    parent->matrix = ScaledAndMoved(1, 200, 0);
    SObject* node = Square(list, parent, 0x00FF00, 4);
    node->matrix = ScaledAndMoved(2, 20, 40);
    Matrix44 own;
    own.SetFrom2D(node->matrix, 1.0f);
    SObject::PromoteTo3D(node);
    // The node's 4 x 4 matrix in front of its parent's 2D one.
    Matrix44 parentMatrix, want;
    parentMatrix.SetFrom2D(parent->matrix, float(list.GetSubpixelFactor()) / 20.0f);
    Matrix44::Multiply(want, own, parentMatrix);
    float value = 0;
    ASSERT_TRUE(SObject::GetConcatenated3DMatrix(node, &out, nullptr, nullptr, &value));
    ExpectSame(want, out);
    EXPECT_FLOAT_EQ(want.m[0], value);
    // A point outside the drawn surface is refused; one on its edge is not.
    RenderTarget* t = node->Aux().ownRenderTarget;
    t->active = true;
    t->outputRect = SRECT::Make(0, 100, 0, 50);
    const SPOINT inside{100, 50}, outside{101, 10};
    EXPECT_TRUE(SObject::GetConcatenated3DMatrix(node, &out, &inside, nullptr, &value));
    EXPECT_FALSE(SObject::GetConcatenated3DMatrix(node, &out, &outside, nullptr, &value));
    t->active = false;
}

} // namespace
