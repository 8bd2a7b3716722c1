<?xml version="1.0" encoding="UTF-8"?>
<!-- The disk and array tables of the array pages: the device elements of
     the page (disks with their state, arrays with their members) as rows.
     A page stylesheet includes this file beside common.xsl. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <!-- The option text of a RAID type child of "raidindex". -->
  <xsl:template name="type-text">
    <xsl:param name="child"/>
    <xsl:choose>
      <xsl:when test="$child = 'raidjb'">JBOD(Volume)</xsl:when>
      <xsl:when test="$child = 'raid0'">RAID 0</xsl:when>
      <xsl:when test="$child = 'raid1'">RAID 1</xsl:when>
      <xsl:when test="$child = 'raid3'">RAID 3</xsl:when>
      <xsl:when test="$child = 'raid5'">RAID 5</xsl:when>
      <xsl:when test="$child = 'raid10'">RAID 1/0</xsl:when>
      <xsl:when test="$child = 'raid50'">RAID 5/0</xsl:when>
      <xsl:when test="$child = 'raid6'">RAID 6</xsl:when>
    </xsl:choose>
  </xsl:template>

  <!-- The state of a device, marked for the eye when it is not "Normal". -->
  <xsl:template name="device-state">
    <xsl:param name="flags"/>
    <span>
      <xsl:attribute name="class">
        <xsl:choose>
          <xsl:when test="$flags/flag[@id = 'broken' or @id = 'disable' or @id = 'needbuild']">state bad</xsl:when>
          <xsl:when test="$flags/flag">state busy</xsl:when>
          <xsl:otherwise>state</xsl:otherwise>
        </xsl:choose>
      </xsl:attribute>
      <xsl:value-of select="$flags/@des"/>
    </span>
  </xsl:template>

  <xsl:template name="device-style">
    <style type="text/css">
      .state.bad { color: #8a1f1f; font-weight: bold; }
      .state.busy { color: #6b5310; }
      td.members span { display: inline-block; margin-right: 10px; }
      .actions { margin-bottom: 12px; }
      .actions a { display: inline-block; padding: 6px 14px; background: #24415f; color: #fff; border-radius: 3px; text-decoration: none; }
      form.create label { display: inline-block; width: 150px; margin: 6px 0; }
      form.create select, form.create input[type=text] { width: 220px; padding: 4px; }
      .empty { color: #5b6b7b; font-style: italic; }
    </style>
  </xsl:template>

  <!-- The disks of a "disks" element. With select, each row starts with a
       check box "check_<row>" that names the disk by its id, checked for
       the disks of the array named checked. With a radio field name
       instead, each row offers its disk as that field's one value, the
       first chosen. With the page's arrays, a disk's row names every one
       that has it as a member (a disk may carry several); without, the
       array its record names. A legacy or uninitialised disk is
       initialised before it joins, which wipes what it holds: its box
       carries data-initializes, so that the form can ask first. -->
  <xsl:template name="disk-table">
    <xsl:param name="disks"/>
    <xsl:param name="select" select="false()"/>
    <xsl:param name="checked" select="''"/>
    <xsl:param name="radio" select="''"/>
    <xsl:param name="id" select="'disks'"/>
    <xsl:param name="arrays" select="/.."/>
    <xsl:choose>
      <xsl:when test="$disks/disk">
        <table class="list" id="{$id}">
          <tr>
            <xsl:if test="$select or $radio != ''"><th></th></xsl:if>
            <th>Disk</th><th>Model</th><th>Capacity</th><th>Free</th><th>Location</th><th>State</th><th>Array</th>
          </tr>
          <xsl:for-each select="$disks/disk">
            <xsl:variable name="wipes" select="($select or $radio != '') and flags/flag[@id = 'legacy' or @id = 'uninit']"/>
            <tr class="disk" id="{@id}">
              <xsl:if test="$select">
                <td>
                  <input type="checkbox" name="check_{position() - 1}" value="{@id}" id="check_{@id}">
                    <xsl:if test="$checked != '' and Array_Name = $checked"><xsl:attribute name="checked">checked</xsl:attribute></xsl:if>
                    <xsl:if test="$wipes"><xsl:attribute name="data-initializes">1</xsl:attribute></xsl:if>
                  </input>
                </td>
              </xsl:if>
              <xsl:if test="$radio != ''">
                <td>
                  <input type="radio" name="{$radio}" value="{@id}" id="{$radio}_{@id}">
                    <xsl:if test="position() = 1"><xsl:attribute name="checked">checked</xsl:attribute></xsl:if>
                    <xsl:if test="$wipes"><xsl:attribute name="data-initializes">1</xsl:attribute></xsl:if>
                  </input>
                </td>
              </xsl:if>
              <td class="name"><xsl:value-of select="name"/></td>
              <td>
                <xsl:choose>
                  <xsl:when test="Rmodel"><xsl:value-of select="Rmodel"/></xsl:when>
                  <xsl:otherwise><xsl:value-of select="model"/></xsl:otherwise>
                </xsl:choose>
              </td>
              <td><xsl:value-of select="capacity"/></td>
              <td><xsl:value-of select="max_free"/></td>
              <td><xsl:value-of select="location"/></td>
              <td>
                <xsl:call-template name="device-state"><xsl:with-param name="flags" select="flags"/></xsl:call-template>
                <xsl:if test="$wipes"> (initialized before it joins: its data will be lost)</xsl:if>
              </td>
              <td class="arrays">
                <xsl:variable name="disk" select="@id"/>
                <xsl:variable name="users" select="$arrays[members//*[@id = $disk]]"/>
                <xsl:choose>
                  <xsl:when test="$users">
                    <xsl:for-each select="$users">
                      <xsl:if test="position() &gt; 1">, </xsl:if>
                      <xsl:value-of select="name"/>
                    </xsl:for-each>
                  </xsl:when>
                  <xsl:otherwise><xsl:value-of select="Array_Name"/></xsl:otherwise>
                </xsl:choose>
              </td>
            </tr>
          </xsl:for-each>
        </table>
      </xsl:when>
      <xsl:otherwise><p class="empty">No disks.</p></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The onsubmit of a form with a disk table: a chosen disk that is
       initialised first makes the browser ask before it posts. -->
  <xsl:template name="ask-before-wiping">
    <xsl:attribute name="onsubmit">var n = this.querySelectorAll('input[data-initializes]:checked').length; return n == 0 || confirm(n + ' chosen disk(s) will be initialized before they join the array. Everything on them will be lost. Go on?');</xsl:attribute>
  </xsl:template>

  <!-- The members of an array: disks by name, member arrays with their own. -->
  <xsl:template name="array-members">
    <xsl:param name="array"/>
    <xsl:for-each select="$array/members/*">
      <span class="member">
        <xsl:value-of select="name"/>
        <xsl:if test="self::array">
          <xsl:text> (</xsl:text>
          <xsl:for-each select="members/*">
            <xsl:if test="position() &gt; 1">, </xsl:if>
            <xsl:value-of select="name"/>
          </xsl:for-each>
          <xsl:text>)</xsl:text>
        </xsl:if>
      </span>
    </xsl:for-each>
  </xsl:template>

</xsl:stylesheet>
