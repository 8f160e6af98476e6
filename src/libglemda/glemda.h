/*
 * glemda.h — text and byte utilities.
 */
#ifndef GLEMDA_H
#define GLEMDA_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the 16-bit samples of an AVIRIS image, which are stored big-endian,
 * must be byte-swapped on this host (a little-endian host); 0 otherwise. */
int endianess(void);

/* Reverses the order of the bytes inside each of `count` elements of `size`
 * bytes, in place. */
void swapc_bytes(char *buffer, int size, int count);

/* Removes the white space (line ends included) at both ends of `text` in
 * place; the text then starts at the address passed. */
void trimBlanks(char *text);

#ifdef __cplusplus
}
#endif

#endif /* GLEMDA_H */
