/*
 * Keeps one macro list of GL functions from which the rest is generated: the members of the
 * GLFunctions table, the libepoxy wrappers with the default table, and the by-name loader. A row
 * added to the list reaches all of them at once, so their order and signatures cannot drift apart.
 * A call goes through a table member to an epoxy wrapper or to an address a context returned. Both
 * sources fill every member, so their tables can be called without null tests. GL commands act on
 * the calling thread's current context, so one must be current by then.
 */
#pragma once
// The GL entry points the OpenGL Context3D back end and its shader programs call, as one
// table. Neither calls GL directly: the table is filled from libepoxy by default, and a caller
// may install its own (entry points a GL context looks up by name, or counting wrappers that
// observe the state cache).
#include <epoxy/gl.h>

namespace kestrel_stage3d {

// A declaration is enough, because LoadGLFunctions takes the context by pointer; users of the
// table then need not see the context class. The loader's definition does need the complete type,
// since it calls GetProcAddress on it.
class GLContextBase;

// X(Name, return type, (parameters), (arguments))
#define KESTREL_GL_FUNCTIONS(X)                                                                                   \
    X(GetString, const GLubyte*, (GLenum name), (name))                                                          \
    X(GetIntegerv, void, (GLenum name, GLint* v), (name, v))                                                     \
    X(GetFloatv, void, (GLenum name, GLfloat* v), (name, v))                                                     \
    X(GetError, GLenum, (), ())                                                                                   \
    X(Enable, void, (GLenum cap), (cap))                                                                          \
    X(Disable, void, (GLenum cap), (cap))                                                                         \
    X(BlendFunc, void, (GLenum s, GLenum d), (s, d))                                                              \
    X(CullFace, void, (GLenum face), (face))                                                                      \
    X(DepthFunc, void, (GLenum f), (f))                                                                           \
    X(DepthMask, void, (GLboolean on), (on))                                                                      \
    X(StencilFunc, void, (GLenum f, GLint ref, GLuint mask), (f, ref, mask))                                      \
    X(StencilFuncSeparate, void, (GLenum face, GLenum f, GLint ref, GLuint mask), (face, f, ref, mask))           \
    X(StencilOp, void, (GLenum a, GLenum b, GLenum c), (a, b, c))                                                 \
    X(StencilOpSeparate, void, (GLenum face, GLenum a, GLenum b, GLenum c), (face, a, b, c))                      \
    X(StencilMask, void, (GLuint mask), (mask))                                                                   \
    X(ColorMask, void, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))                        \
    X(ClearColor, void, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))                               \
    X(ClearDepth, void, (GLdouble d), (d))                                                                        \
    X(ClearStencil, void, (GLint s), (s))                                                                         \
    X(Clear, void, (GLbitfield bits), (bits))                                                                     \
    X(Viewport, void, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))                                     \
    X(Scissor, void, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))                                      \
    X(UseProgram, void, (GLuint p), (p))                                                                          \
    X(ActiveTexture, void, (GLenum unit), (unit))                                                                 \
    X(GenTextures, void, (GLsizei n, GLuint* names), (n, names))                                                  \
    X(DeleteTextures, void, (GLsizei n, const GLuint* names), (n, names))                                         \
    X(BindTexture, void, (GLenum target, GLuint name), (target, name))                                            \
    X(TexImage2D, void,                                                                                           \
      (GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format, GLenum type, \
       const void* data),                                                                                         \
      (target, level, internal, w, h, border, format, type, data))                                                \
    X(CompressedTexImage2D, void,                                                                                 \
      (GLenum target, GLint level, GLenum internal, GLsizei w, GLsizei h, GLint border, GLsizei bytes,            \
       const void* data),                                                                                         \
      (target, level, internal, w, h, border, bytes, data))                                                       \
    X(TexParameteri, void, (GLenum target, GLenum name, GLint v), (target, name, v))                              \
    X(TexParameterf, void, (GLenum target, GLenum name, GLfloat v), (target, name, v))                            \
    X(PixelStorei, void, (GLenum name, GLint v), (name, v))                                                       \
    X(GenerateMipmap, void, (GLenum target), (target))                                                            \
    X(CopyTexImage2D, void,                                                                                       \
      (GLenum target, GLint level, GLenum internal, GLint x, GLint y, GLsizei w, GLsizei h, GLint border),        \
      (target, level, internal, x, y, w, h, border))                                                              \
    X(CopyTexSubImage2D, void,                                                                                    \
      (GLenum target, GLint level, GLint xo, GLint yo, GLint x, GLint y, GLsizei w, GLsizei h),                   \
      (target, level, xo, yo, x, y, w, h))                                                                        \
    X(GenFramebuffers, void, (GLsizei n, GLuint* names), (n, names))                                              \
    X(DeleteFramebuffers, void, (GLsizei n, const GLuint* names), (n, names))                                     \
    X(BindFramebuffer, void, (GLenum target, GLuint name), (target, name))                                        \
    X(FramebufferTexture2D, void, (GLenum target, GLenum attachment, GLenum texTarget, GLuint tex, GLint level),  \
      (target, attachment, texTarget, tex, level))                                                                \
    X(FramebufferRenderbuffer, void, (GLenum target, GLenum attachment, GLenum rbTarget, GLuint rb),              \
      (target, attachment, rbTarget, rb))                                                                         \
    X(CheckFramebufferStatus, GLenum, (GLenum target), (target))                                                  \
    X(GenRenderbuffers, void, (GLsizei n, GLuint* names), (n, names))                                             \
    X(DeleteRenderbuffers, void, (GLsizei n, const GLuint* names), (n, names))                                    \
    X(BindRenderbuffer, void, (GLenum target, GLuint name), (target, name))                                       \
    X(RenderbufferStorage, void, (GLenum target, GLenum internal, GLsizei w, GLsizei h), (target, internal, w, h)) \
    X(RenderbufferStorageMultisample, void, (GLenum target, GLsizei samples, GLenum internal, GLsizei w, GLsizei h), \
      (target, samples, internal, w, h))                                                                          \
    X(BlitFramebuffer, void,                                                                                      \
      (GLint sx0, GLint sy0, GLint sx1, GLint sy1, GLint dx0, GLint dy0, GLint dx1, GLint dy1, GLbitfield mask,   \
       GLenum filter),                                                                                            \
      (sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, mask, filter))                                                     \
    X(DrawBuffers, void, (GLsizei n, const GLenum* buffers), (n, buffers))                                        \
    X(ReadPixels, void, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* data),         \
      (x, y, w, h, format, type, data))                                                                           \
    X(GenBuffers, void, (GLsizei n, GLuint* names), (n, names))                                                   \
    X(DeleteBuffers, void, (GLsizei n, const GLuint* names), (n, names))                                          \
    X(BindBuffer, void, (GLenum target, GLuint name), (target, name))                                             \
    X(BufferData, void, (GLenum target, GLsizeiptr size, const void* data, GLenum usage),                         \
      (target, size, data, usage))                                                                                \
    X(BufferSubData, void, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data),                   \
      (target, offset, size, data))                                                                               \
    X(GetBufferSubData, void, (GLenum target, GLintptr offset, GLsizeiptr size, void* data),                      \
      (target, offset, size, data))                                                                               \
    X(GetTexImage, void, (GLenum target, GLint level, GLenum format, GLenum type, void* data),                    \
      (target, level, format, type, data))                                                                        \
    X(VertexAttrib4f, void, (GLuint i, GLfloat x, GLfloat y, GLfloat z, GLfloat w), (i, x, y, z, w))              \
    X(EnableVertexAttribArray, void, (GLuint i), (i))                                                             \
    X(DisableVertexAttribArray, void, (GLuint i), (i))                                                            \
    X(VertexAttribPointer, void,                                                                                  \
      (GLuint i, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer),             \
      (i, size, type, normalized, stride, pointer))                                                               \
    X(DrawElements, void, (GLenum mode, GLsizei count, GLenum type, const void* indices),                         \
      (mode, count, type, indices))                                                                               \
    X(CreateShader, GLuint, (GLenum type), (type))                                                                \
    X(ShaderSource, void, (GLuint shader, GLsizei n, const GLchar* const* texts, const GLint* lengths),           \
      (shader, n, texts, lengths))                                                                                \
    X(CompileShader, void, (GLuint shader), (shader))                                                             \
    X(GetShaderiv, void, (GLuint shader, GLenum name, GLint* v), (shader, name, v))                               \
    X(GetShaderInfoLog, void, (GLuint shader, GLsizei size, GLsizei* length, GLchar* log),                        \
      (shader, size, length, log))                                                                                \
    X(DeleteShader, void, (GLuint shader), (shader))                                                              \
    X(CreateProgram, GLuint, (), ())                                                                              \
    X(AttachShader, void, (GLuint program, GLuint shader), (program, shader))                                     \
    X(DetachShader, void, (GLuint program, GLuint shader), (program, shader))                                     \
    X(BindAttribLocation, void, (GLuint program, GLuint index, const GLchar* name), (program, index, name))       \
    X(LinkProgram, void, (GLuint program), (program))                                                             \
    X(GetProgramiv, void, (GLuint program, GLenum name, GLint* v), (program, name, v))                            \
    X(GetProgramInfoLog, void, (GLuint program, GLsizei size, GLsizei* length, GLchar* log),                      \
      (program, size, length, log))                                                                               \
    X(DeleteProgram, void, (GLuint program), (program))                                                           \
    X(GetUniformLocation, GLint, (GLuint program, const GLchar* name), (program, name))                           \
    X(Uniform1f, void, (GLint l, GLfloat x), (l, x))                                                              \
    X(Uniform2f, void, (GLint l, GLfloat x, GLfloat y), (l, x, y))                                                \
    X(Uniform3f, void, (GLint l, GLfloat x, GLfloat y, GLfloat z), (l, x, y, z))                                  \
    X(Uniform1i, void, (GLint l, GLint x), (l, x))                                                                \
    X(Uniform1fv, void, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))                                        \
    X(Uniform2fv, void, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))                                        \
    X(Uniform3fv, void, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))                                        \
    X(Uniform4fv, void, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))                                        \
    X(UniformMatrix3fv, void, (GLint l, GLsizei n, GLboolean transpose, const GLfloat* v), (l, n, transpose, v))  \
    X(UniformMatrix4fv, void, (GLint l, GLsizei n, GLboolean transpose, const GLfloat* v), (l, n, transpose, v))

// One plain function pointer per row of the list, named without the gl prefix. epoxy/gl.h defines
// the prefixed names as macros, so a member called glClear would be renamed by the preprocessor,
// while Clear is left alone. There are no default initialisers: a local table holds indeterminate
// pointers until each is assigned. A caller that wants to wrap a few entries can therefore start
// from a copy of EpoxyGLFunctions() and replace those. Copying a table copies the pointers and
// owns nothing.
struct GLFunctions {
// Turns a row into a pointer declaration. The third item brings its own parentheses, so the row
// for Clear becomes void(*Clear)(GLbitfield bits); with nothing added. Those parentheses also keep
// the commas inside from splitting the item into more macro arguments, so a row needs them even
// when they are empty, as GetError shows. The fourth item is unused here, but the epoxy wrappers
// paste it after the function name as the call's arguments, so it has to name the parameters in
// their order.
#define KESTREL_GL_MEMBER(name, result, params, args) result(*name) params;
    // The members come out in list order, which the positional initialiser of the default table
    // relies on. The list also sets what LoadGLFunctions demands: one name for which the context
    // returns null fails the whole load, so a row for a newer or optional function raises the
    // requirement for everyone who loads a table by name. It already holds desktop entries that
    // core OpenGL ES lacks, such as ClearDepth with its double, GetTexImage and GetBufferSubData.
    KESTREL_GL_FUNCTIONS(KESTREL_GL_MEMBER)
#undef KESTREL_GL_MEMBER
};

// Every entry calls libepoxy's, which resolves it in the current context on first use.
const GLFunctions& EpoxyGLFunctions();

// The table from a GL context's own lookup of each entry by its GL name ("gl" and the entry's
// name). False, with out untouched, when the context finds one of them nowhere.
bool LoadGLFunctions(GLContextBase* context, GLFunctions* out);

}  // namespace kestrel_stage3d
