// geometry.h - the plain geometry records shared by the scene view and its callers.
#ifndef QUADSCENE_GEOMETRY_H
#define QUADSCENE_GEOMETRY_H

struct XYZ {
    double x, y, z;
};

struct ESFERA {
    XYZ centro;
    float r;
};

// Axis-aligned; pmin <= pmax on every axis.
struct CAJA {
    XYZ pmin, pmax;
};

// dir is not normalised.
struct RAYO {
    XYZ p0, dir;
};

struct CAMARA {
    XYZ vp;             // eye position
    XYZ vd;             // view direction (not the centre point)
    XYZ vu;             // up vector
    double focallength; // eye to the plane of zero parallax
    double aperture;    // full vertical field of view, degrees
    double eyesep;      // eye separation
    int screenwidth;    // screenwidth / screenheight is the aspect ratio
    int screenheight;
};

#endif
