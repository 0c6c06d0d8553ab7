# The guest of the QEMU peer tests (src/vnc/RFBQemuPeer_test.cpp): a boot
# sector that shows a test picture in a Bochs VBE 32-bit mode and moves to
# the next size at each key read through the BIOS, the key's ASCII code in
# the blue of the top band. Not built with the project; to change it:
#   as --32 -o guest.o QemuTestGuest.S
#   ld -m elf_i386 -Ttext 0x7c00 --oformat binary -o guest.bin guest.o
# and put the bytes of guest.bin up to its last non-zero byte before the
# signature into kBootCode (the test adds the signature itself).
.code16
.globl _start
_start:
  cli
  xor %ax,%ax
  mov %ax,%ds
  mov %ax,%ss
  mov $0x7c00,%sp
  sti
  movb $0x41,key
  movw $0,mode
again:
  mov mode,%bx
  shl $2,%bx
  mov modes(%bx),%ax
  mov %ax,W
  mov modes+2(%bx),%ax
  mov %ax,H
  shr $2,%ax
  mov %ax,Q1
  shl $1,%ax
  mov %ax,Q2
  add Q1,%ax
  mov %ax,Q3
  movl $12345,seed
  mov $4,%ax
  xor %bx,%bx
  call vbe
  mov $1,%ax
  mov W,%bx
  call vbe
  mov $2,%ax
  mov H,%bx
  call vbe
  mov $3,%ax
  mov $32,%bx
  call vbe
  mov $4,%ax
  mov $1,%bx
  call vbe
  mov $5,%ax
  xor %bx,%bx
  call vbe
  movw $0,bank
  mov $0xa000,%ax
  mov %ax,%es
  xor %di,%di
  xor %si,%si
rowloop:
  xor %cx,%cx
pixloop:
  cmp Q1,%si
  jb flat
  cmp Q2,%si
  jb check
  cmp Q3,%si
  jb grad
  movl seed,%eax
  imull $1103515245,%eax,%eax
  addl $12345,%eax
  movl %eax,seed
  shrl $8,%eax
  andl $0xffffff,%eax
  jmp put
flat:
  movzbl key,%eax
  orl $0x206000,%eax
  jmp put
check:
  mov %cx,%ax
  shr $3,%ax
  mov %si,%dx
  shr $2,%dx
  xor %dx,%ax
  test $1,%ax
  jz dark
  movl $0xfff000,%eax
  jmp put
dark:
  movl $0x101080,%eax
  jmp put
grad:
  movzbl %cl,%eax
  shll $16,%eax
  mov %si,%dx
  shl $1,%dx
  mov %dl,%ah
  mov %cx,%dx
  add %si,%dx
  shr $1,%dx
  mov %dl,%al
put:
  stosl
  test %di,%di
  jnz nobank
  incw bank
  mov $5,%ax
  mov bank,%bx
  call vbe
nobank:
  inc %cx
  cmp W,%cx
  jb pixloop
  inc %si
  cmp H,%si
  jb rowloop
  xor %ah,%ah
  int $0x16
  mov %al,key
  incw mode
  cmpw $4,mode
  jb again
  movw $0,mode
  jmp again
vbe:
  mov $0x1ce,%dx
  out %ax,%dx
  mov $0x1cf,%dx
  mov %bx,%ax
  out %ax,%dx
  ret
modes: .word 240,160, 320,200, 200,120, 2304,96
key: .byte 0
.align 2
mode: .word 0
W: .word 0
H: .word 0
Q1: .word 0
Q2: .word 0
Q3: .word 0
bank: .word 0
.align 4
seed: .long 0
. = _start + 510
.byte 0x55, 0xaa
