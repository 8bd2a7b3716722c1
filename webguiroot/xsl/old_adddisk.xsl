<?xml version="1.0" encoding="UTF-8"?>
<!-- The add-disk form for controllers of the older interface levels: the
     same form. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="adddisk.xsl"/>
</xsl:stylesheet>
