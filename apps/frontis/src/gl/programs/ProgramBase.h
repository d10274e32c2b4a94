#pragma once

#include <gl/GlProgram.h>

#include <array>
#include <string>

namespace programs {

// 4 x 4 matrix in GL's column-major order (orthographic projections).
using Matrix4 = std::array<GLfloat, 16>;

// A compiled shader program with the locations every program shares. The
// constructor leaves the program in use with the identity modelling matrix and
// the given projection loaded. GL thread only; held in std::shared_ptr by users.
// Throws what GlProgram throws (compile or link failure), releasing everything.
class ProgramBase {
public:
    ProgramBase(Matrix4 const& projection, std::string const& vertexSource,
                std::string const& fragmentSource);
    virtual ~ProgramBase() = default;
    ProgramBase(ProgramBase const&) = delete;
    ProgramBase& operator=(ProgramBase const&) = delete;

    // The vertex shader of the textured programs (position and texture coordinate).
    static char const* commonVertexSource();
    // The block that opens every fragment shader.
    static char const* precisionBlock();

    GlProgram glProgram;
    GLint attrPosition;
    GLint attrTexCoord;
    GLint unifModeling;
    GLint unifProjection;
};

} // namespace programs
