// The generic linear Kalman filter: one heap object per filter holds the state estimate, the
// covariance, every model matrix and the work space, so the filter models fill F, Q, H, R, z
// (and G, u) in place and call the two updates, which allocate nothing and log nothing. F may
// be described sparse, so that the covariance propagation touches only its non-zero elements.
#pragma once
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Filter types; the engine uses them only in its dump.
#define KF_GENERIC 0
#define KF_P10O6 1
#define KF_P6O0 2
#define KF_P0O6GAM 3

// kf_imp option bits.
#define KF_IMP_SPARSE_F 0x01   // sparseF describes F; both covariance products use it

#define KF_SLOT_COUNT 16       // canonical state slots: reset flags and xlate

typedef struct KalmanFilter KalmanFilter;
struct KalmanFilter {
    int type;
    unsigned char kf_imp;
    unsigned char covInitialised;   // set by the model's covariance initialisation
    int nx, nz, nu;                 // states, measurements (a model may lower nz per update), inputs
    unsigned char* resetFlags;      // KF_SLOT_COUNT, one per canonical slot
    int measPhase;                  // the model's measurement phase word

    // Model hooks: KFcreate leaves them null and every model sets them.
    void (*initCovariance)(KalmanFilter* kf, const double* tuning);   // null: default initialisation
    void (*resetState)(KalmanFilter* kf, int n);
    int (*lossTest)(KalmanFilter* kf);                                 // nonzero: track lost

    double* Xhat;   // nx
    double* z;      // nz
    double* u;      // nu; null when nu is 0
    double* F;      // nx x nx, row-major like every matrix here
    double* P;      // nx x nx
    double* H;      // nz x nx
    double* K;      // nx x nz, the gain
    double* Q;      // nx x nx
    double* R;      // nz x nz
    double* G;      // nx x nu; null when nu is 0

    // Scratch of the updates, m x m with m the largest of nx, nz and nu.
    double* work1;
    double* work2;
    double* work3;
    double* workVector;   // m
    int* indexVector;     // m

    // With KF_IMP_SPARSE_F (else null): m x m ints; row i (at sparseF + i * nx) lists the columns
    // of row i's non-zero elements of F in any order, ending at the first negative entry or
    // after nx entries. The model fills it.
    int* sparseF;
    int* pool_idx;              // nx: canonical slot of each state; 0..5 preset
    int xlate[KF_SLOT_COUNT];   // state of each slot, -1 for none (KFmakeXlate)
    double* minCovariance;      // nx, filled by the model
    double* lossRatio;          // nx, filled by the model
};

// A new filter with every array cleared and pool_idx[0..5] = 0..5, or null (after printing
// why, when one of the arrays could not be had).
KalmanFilter* KFcreate(int type, int kf_imp, int nx, int nz, int nu);
void KFdestroy(KalmanFilter* kf);   // null is ignored

// Xhat = F Xhat (+ G u), P = F P F' + Q.
void KFtimeUpdate(KalmanFilter* kf);
// The correction by H, R and z. With one measurement a vanishing innovation variance is
// clamped (its reciprocal becomes +-1e20); with more, a singular or overflowing innovation
// covariance skips the update and leaves Xhat and P as they were. P is a covariance: the
// kernels of the models' shapes may take it as symmetric.
void KFmeasUpdate(KalmanFilter* kf);
void KFmakeXlate(KalmanFilter* kf);

// Kernel sets of the shapes the filter models create (every other shape takes the general
// loops). The first KFcreate picks the widest set the CPU runs; a test or a benchmark may force
// another, which later filters then keep.
#define KF_KERNELS_GENERAL 0   // the general loops for every shape
#define KF_KERNELS_PLAIN 1     // plain doubles
#define KF_KERNELS_SSE2 2      // pairs of doubles (x86-64)
#define KF_KERNELS_AVX2 3      // four doubles, fused multiply-add (x86-64 CPUs with AVX2 and FMA)
int KFselectKernels(int set);  // 0: this build and CPU run the set, now in use; -1: they do not
int KFkernelSet(void);         // the set in use

// Text dump of a filter for diagnosis, and its pieces; a null file prints nothing.
void KFprintStateToFile(const KalmanFilter* kf, const char* path);
void KFprintRealMat(FILE* file, const char* name, const double* M, int rows, int columns);
void KFprintRealVect(FILE* file, const char* name, const double* v, int n);
void KFprintIntVect(FILE* file, const char* name, const int* v, int n);

#ifdef __cplusplus
}
#endif
